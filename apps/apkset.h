#pragma once
#include "device/installplan.h"

#include <QList>
#include <QString>

class QIODevice;

// One APK of a split set: the base of a module or a split of it.
struct ApkSplit
{
    // What a configuration split is for; Feature is a module's own code.
    enum class Kind { Base, Abi, Density, Language, Feature, Other };

    InstallSource source;
    // The split's id as the phone knows it ("config.arm64_v8a"); empty for the base.
    QString id;
    // The module the APK belongs to ("base" for the app itself).
    QString module = QStringLiteral("base");
    Kind kind = Kind::Base;
    // The processor ("arm64-v8a"), density bucket ("xxhdpi") or language ("zh").
    QString value;

    // What a split id says ("config.arm64_v8a", "config.xxhdpi", "config.zh",
    // "feature.config.en", "feature"): module, kind and value.
    static ApkSplit classify(const QString &id);
};

// An app split into several APKs, packed as ".xapk" (manifest.json, the APKs,
// Android/obb/...), ".apks" (splits/base-master.apk, splits/base-<config>.apk)
// or ".apkm" (info.json, base.apk, split_<id>.apk). Only the archive's
// directory and its small description are read: the parts stay entries of the
// archive, streamed when they are sent.
class ApkSet
{
public:
    enum class Format { Xapk, Apks, Apkm };

    // The set in path; valid() is false and *reason says why in words the user
    // can read when the archive is damaged, hostile or holds no APK.
    static ApkSet read(const QString &path, QString *reason);

    bool valid() const { return m_valid; }
    Format format() const { return m_format; }
    // Package and version as the set's description gives them (may be empty).
    QString packageName;
    QString versionCode;
    QString versionName;
    QString label;

    // Every APK of the set: the base (id empty, module "base") and the splits.
    QList<ApkSplit> apks;
    QList<ExpansionFile> expansionFiles;
    // The archive holds one plain APK at its root ("AndroidManifest.xml"):
    // it is no set but an APK under another name.
    bool isPlainApk = false;

    // The base of the app, or nullptr when the set has none.
    const ApkSplit *base() const;
    // Uncompressed bytes of all APKs and expansion files.
    qint64 totalBytes() const;

    // Copies the entry source names into to, at most source.size bytes; false
    // with *reason when the archive is damaged or the entry larger than listed.
    static bool copyEntry(const InstallSource &source, QIODevice *to, QString *reason);

    // Limits on what an archive from outside may hold.
    static constexpr int maxEntries = 4096;
    static constexpr qint64 maxEntryBytes = qint64(8) * 1024 * 1024 * 1024;
    static constexpr qint64 maxTotalBytes = qint64(32) * 1024 * 1024 * 1024;
    static constexpr qint64 maxDescriptionBytes = 1024 * 1024;

    // Whether an entry name stays inside the folder it is unpacked or pushed
    // to: relative, forward slashes only, no "." or ".." part, no empty part,
    // no control characters, no drive letter.
    static bool isSafeEntryName(const QString &name);

private:
    bool m_valid = false;
    Format m_format = Format::Xapk;
};
