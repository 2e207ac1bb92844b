/*
 * Reads a split-app archive (".xapk", ".apks" or ".apkm") only through its ZIP directory and small
 * JSON description, and turns it into an ApkSet whose APKs and expansion files are still entries
 * of the archive. read is the entry point: it checks every listed name, size and the running total
 * against the limits, picks the format from the description files or the file's extension, and
 * builds each ApkSplit through splitFor and ApkSplit::classify. It then checks that every chosen
 * entry is unencrypted and stored or deflated, and that the package name is well formed. copyEntry
 * later streams one recorded entry into a device, holding it to the listed size and to the ZIP
 * checks made on close.
 */
#include "apps/apkset.h"

#include <QDebug>
#include <QFileInfo>
#include <QIODevice>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

namespace {

// The one user message for any failure to open, find or read an entry; the log lines carry the
// detail.
const QString damaged = QStringLiteral("安装包不完整或已损坏，无法读取。请重新下载或重新选择这个文件。");

// Entries as the archive's directory lists them, by name.
struct Listing
{
    // Keyed by entry name; read refuses a duplicate name before inserting, so each name has
    // exactly one info here.
    QHash<QString, QuaZipFileInfo64> entries;
    // QHash keeps no order, so topLevelApks, the expansion scan and the ".apks" scan walk this
    // list and add parts in archive order.
    QStringList names; // in archive order
};

// Spelled with underscores as split ids carry them ("config.arm64_v8a"); classify turns some into
// the hyphenated names afterwards.
bool isAbi(const QString &config)
{
    static const QSet<QString> abis = {QStringLiteral("armeabi"), QStringLiteral("armeabi_v7a"),
                                       QStringLiteral("arm64_v8a"), QStringLiteral("x86"),
                                       QStringLiteral("x86_64"), QStringLiteral("mips"),
                                       QStringLiteral("mips64"), QStringLiteral("riscv64")};
    return abis.contains(config);
}

// Exact bucket names only: "config.nodpi" is none of these and is too long for the language
// pattern, so classify makes it Other.
bool isDensity(const QString &config)
{
    static const QSet<QString> buckets = {QStringLiteral("ldpi"), QStringLiteral("mdpi"), QStringLiteral("tvdpi"),
                                          QStringLiteral("hdpi"), QStringLiteral("xhdpi"), QStringLiteral("xxhdpi"),
                                          QStringLiteral("xxxhdpi")};
    return buckets.contains(config);
}

// The text after the last '/', or the whole string when it has none:
// "Android/obb/com.x/main.1.com.x.obb" gives "main.1.com.x.obb"; a trailing slash gives an empty
// name.
QString fileNameOf(const QString &entry)
{
    return entry.section(QLatin1Char('/'), -1);
}

// Case-insensitive, so "BASE.APK" counts too; callers chop four characters, which is right in
// either case.
bool isApkName(const QString &name)
{
    return name.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive);
}

// An empty id means the base: classify is skipped, so kind and module keep their defaults Base and
// "base". The size comes from the directory, and copyEntry later holds the stream to it.
ApkSplit splitFor(const QString &id, const QString &entry, const QuaZipFileInfo64 &info, const QString &archive)
{
    ApkSplit split = id.isEmpty() ? ApkSplit() : ApkSplit::classify(id);
    split.id = id;
    split.source.path = archive;
    split.source.entryName = entry;
    split.source.size = qint64(info.uncompressedSize);
    return split;
}

// version_code may be a JSON number: 123 gives "123" and 12.7 is cut to "12"; any other type gives
// an empty string.
QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return QString();
}

// A small description entry (manifest.json, info.json), at most limit bytes.
bool readSmall(QuaZip &zip, const Listing &listing, const QString &name, QByteArray *bytes, QString *reason)
{
    const QuaZipFileInfo64 info = listing.entries.value(name);
    if (qint64(info.uncompressedSize) > ApkSet::maxDescriptionBytes) {
        *reason = QStringLiteral("安装包里的说明文件 %1 过大（超过 %2 KB），这个安装包无法使用。")
                      .arg(name)
                      .arg(ApkSet::maxDescriptionBytes / 1024);
        return false;
    }
    if (!zip.setCurrentFile(name, QuaZip::csSensitive)) {
        *reason = damaged;
        return false;
    }
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = damaged;
        return false;
    }
    // The directory's size may lie: never read more than the limit.
    *bytes = file.read(ApkSet::maxDescriptionBytes + 1);
    // One byte more than the limit was asked for, so getting it proves the entry exceeds the limit
    // whatever the directory said.
    const bool tooLarge = bytes->size() > ApkSet::maxDescriptionBytes;
    // Closed before the error check, as with copyEntry, since checksum errors are reported on
    // close.
    file.close();
    if (tooLarge) {
        *reason = QStringLiteral("安装包里的说明文件 %1 过大（超过 %2 KB），这个安装包无法使用。")
                      .arg(name)
                      .arg(ApkSet::maxDescriptionBytes / 1024);
        return false;
    }
    if (file.getZipError() != UNZ_OK) {
        *reason = damaged;
        return false;
    }
    return true;
}

// A top-level array or scalar is refused like bad syntax, with the same message; the parser's
// reason goes only to the log.
bool readJsonObject(QuaZip &zip, const Listing &listing, const QString &name, QJsonObject *object, QString *reason)
{
    QByteArray bytes;
    if (!readSmall(zip, listing, name, &bytes, reason))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning().noquote() << "split set:" << name << "is no JSON object:" << error.errorString();
        *reason = QStringLiteral("安装包里的说明文件 %1 已损坏，这个安装包无法使用。").arg(name);
        return false;
    }
    *object = document.object();
    return true;
}

// The file name an expansion file gets on the phone ("main.12.com.x.obb");
// empty when the name is none a phone path and its shell may safely take.
QString obbName(const QString &entryOrPath)
{
    // A name must start with a letter, digit or underscore and hold only those, '.' and '-': "a
    // b.obb" or "-x.obb" give an empty result, so no space, slash or shell character reaches a
    // phone path.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\.obb$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString name = fileNameOf(entryOrPath);
    return plain.match(name).hasMatch() ? name : QString();
}

bool isPackageName(const QString &name)
{
    // At least two dot-separated parts, each starting with a letter: "com.x" passes, "x" and
    // "com.1x" fail, as does anything over 255 characters.
    static const QRegularExpression package(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+$"));
    return name.size() <= 255 && package.match(name).hasMatch();
}

} // namespace

ApkSplit ApkSplit::classify(const QString &id)
{
    ApkSplit split;
    // The last "config." counts, so "feature.config.en" gives module "feature" and config "en".
    const int at = id.lastIndexOf(QLatin1String("config."));
    // "config." must start the id or follow a '.': "myconfig.x" finds it at 2 after 'y' and
    // becomes a Feature named "myconfig.x"; an id without it, such as "feature", is a Feature with
    // an empty value.
    if (at < 0 || (at > 0 && id.at(at - 1) != QLatin1Char('.'))) {
        // A split that is no configuration: a feature module of its own.
        split.kind = Kind::Feature;
        split.module = id;
        return split;
    }
    // At 0 ("config.zh") the module stays "base".
    if (at > 0)
        split.module = id.left(at - 1); // "<module>.config.<x>"
    const QString config = id.mid(at + int(qstrlen("config.")));
    // Two or three lowercase letters, then optional region or script parts: "zh_Hant_TW" gives
    // "zh", "en" gives "en".
    static const QRegularExpression language(QStringLiteral("^([a-z]{2,3})(?:[_-][A-Za-z0-9]{2,8})*$"));
    if (isAbi(config)) {
        // The names the phone lists: "arm64-v8a", "armeabi-v7a", but "x86_64".
        split.kind = Kind::Abi;
        // Only "armeabi_v7a" and "arm64_v8a" contain these, becoming "armeabi-v7a" and
        // "arm64-v8a"; "x86_64", "mips64" and "riscv64" keep their underscores or have none.
        split.value = config.contains(QLatin1String("eabi_")) || config.contains(QLatin1String("64_v8a"))
            ? QString(config).replace(QLatin1Char('_'), QLatin1Char('-'))
            : config;
    } else if (isDensity(config)) {
        split.kind = Kind::Density;
        split.value = config;
    } else if (const QRegularExpressionMatch match = language.match(config); match.hasMatch()) {
        split.kind = Kind::Language;
        split.value = match.captured(1);
    } else {
        split.kind = Kind::Other;
        split.value = config;
    }
    return split;
}

bool ApkSet::isSafeEntryName(const QString &name)
{
    // Empty, absolute or backslashed names are refused before any part is examined.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // "C:" at the start is a drive on some systems.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    for (const QChar c : name) {
        // Characters 0x00 to 0x1F and DEL are refused anywhere in the name.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    QStringList parts = name.split(QLatin1Char('/'));
    // Without this a folder entry "lib/" would split into an empty last part and be refused.
    if (name.endsWith(QLatin1Char('/')))
        parts.removeLast(); // a folder entry
    for (const QString &part : std::as_const(parts)) {
        // Catches "a//b", "./a" and "a/../b"; an empty part can also come from a name that is only
        // "/" after the first check.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool ApkSet::copyEntry(const InstallSource &source, QIODevice *to, QString *reason)
{
    // Opens the archive afresh on each call, so it needs nothing from read except the recorded
    // source.
    QuaZip zip(source.path);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(source.entryName, QuaZip::csSensitive)) {
        *reason = damaged;
        return false;
    }
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = damaged;
        return false;
    }
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            *reason = damaged;
            return false;
        }
        if (got == 0)
            break;
        copied += got;
        // Checked before writing, so a stream longer than its directory entry never puts more than
        // source.size bytes into to.
        if (copied > source.size) {
            qWarning().noquote() << "split set: entry" << source.entryName << "is larger than listed";
            *reason = damaged;
            return false;
        }
        // A short write is a local disk problem, so it gets its own message instead of the damaged
        // one.
        if (to->write(buffer.constData(), got) != got) {
            *reason = QStringLiteral("无法写入临时文件，请检查磁盘剩余空间。");
            return false;
        }
    }
    file.close();
    // Also fails when the stream ended short of the listed size.
    if (file.getZipError() != UNZ_OK || copied != source.size) { // CRC errors show only on close
        *reason = damaged;
        return false;
    }
    return true;
}

// The first Base found; the pointer points into apks and may not outlive a change to that list.
const ApkSplit *ApkSet::base() const
{
    for (const ApkSplit &apk : apks) {
        if (apk.kind == ApkSplit::Kind::Base)
            return &apk;
    }
    return nullptr;
}

qint64 ApkSet::totalBytes() const
{
    // Uses the directory's uncompressed sizes, which copyEntry holds each stream to.
    qint64 total = 0;
    for (const ApkSplit &apk : apks)
        total += apk.source.size;
    for (const ExpansionFile &file : expansionFiles)
        total += file.source.size;
    return total;
}

ApkSet ApkSet::read(const QString &path, QString *reason)
{
    ApkSet set;
    QString why;
    // Logs, sets *reason only when reason is given, and returns a fresh ApkSet, so a partly built
    // set is never returned and valid() is false.
    const auto fail = [&](const QString &text) {
        qWarning().noquote() << "split set: refused" << path << "-" << text;
        if (reason)
            *reason = text;
        return ApkSet();
    };
    const QFileInfo fileInfo(path);
    if (!fileInfo.isFile())
        return fail(QStringLiteral("找不到安装文件，请重新选择。"));
    // The absolute path is stored in every source, so copyEntry does not depend on the working
    // folder.
    const QString archive = fileInfo.absoluteFilePath();

    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip)) {
        qWarning().noquote() << "split set: not a readable archive:" << archive << zip.getZipError();
        return fail(damaged);
    }
    const int count = zip.getEntriesCount();
    if (count < 0)
        return fail(damaged);
    // The entry count is checked before the directory is loaded.
    if (count > maxEntries)
        return fail(QStringLiteral("安装包里的文件太多（超过 %1 个），这不是正常的安装包，已拒绝安装。").arg(maxEntries));

    Listing listing;
    const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
    // A directory that lists fewer infos than its count is treated as damaged.
    if (zip.getZipError() != UNZ_OK || infos.size() != count)
        return fail(damaged);
    qint64 listed = 0;
    for (const QuaZipFileInfo64 &info : infos) {
        if (!isSafeEntryName(info.name))
            return fail(QStringLiteral("安装包里有不安全的文件路径“%1”，可能被人改动过，已拒绝安装。")
                            .arg(info.name.left(120)));
        if (listing.entries.contains(info.name))
            return fail(QStringLiteral("安装包里有重名的文件“%1”，可能被人改动过，已拒绝安装。").arg(info.name.left(120)));
        // A huge size turns negative when cast to qint64 and is refused here too.
        if (qint64(info.uncompressedSize) > maxEntryBytes || qint64(info.uncompressedSize) < 0)
            return fail(QStringLiteral("安装包里的文件“%1”过大，这不是正常的安装包，已拒绝安装。").arg(info.name.left(120)));
        listed += qint64(info.uncompressedSize);
        // Five entries of 7 GiB each pass the 8 GiB entry limit, but the fifth brings the total to
        // 35 GiB and is refused.
        if (listed > maxTotalBytes)
            return fail(QStringLiteral("安装包解开后过大（超过 %1 GB），这不是正常的安装包，已拒绝安装。")
                            .arg(maxTotalBytes >> 30));
        listing.entries.insert(info.name, info);
        listing.names << info.name;
    }

    // A root manifest means an ordinary APK: it returns valid with no apks, and format() keeps its
    // default.
    if (listing.entries.contains(QStringLiteral("AndroidManifest.xml"))) {
        set.isPlainApk = true;
        set.m_valid = true;
        return set;
    }

    const auto add = [&](const QString &id, const QString &entry) {
        set.apks << splitFor(id, entry, listing.entries.value(entry), archive);
    };
    // Only root-level APK entries, in archive order.
    const auto topLevelApks = [&]() {
        QStringList found;
        for (const QString &name : std::as_const(listing.names)) {
            if (!name.contains(QLatin1Char('/')) && isApkName(name))
                found << name;
        }
        return found;
    };

    const QString lower = fileInfo.fileName().toLower();
    // manifest.json wins whatever the extension; a ".xapk" with neither description also lands
    // here with an empty manifest, so every field stays empty.
    if (listing.entries.contains(QStringLiteral("manifest.json"))
        || (lower.endsWith(QLatin1String(".xapk")) && !listing.entries.contains(QStringLiteral("info.json")))) {
        set.m_format = Format::Xapk;
        QJsonObject manifest;
        if (listing.entries.contains(QStringLiteral("manifest.json"))
            && !readJsonObject(zip, listing, QStringLiteral("manifest.json"), &manifest, &why))
            return fail(why);
        set.packageName = jsonText(manifest.value(QLatin1String("package_name")));
        set.versionCode = jsonText(manifest.value(QLatin1String("version_code")));
        set.versionName = jsonText(manifest.value(QLatin1String("version_name")));
        set.label = jsonText(manifest.value(QLatin1String("name")));
        // A missing "split_apks" gives an empty array and falls to the first form.
        const QJsonArray splits = manifest.value(QLatin1String("split_apks")).toArray();
        if (!splits.isEmpty()) {
            for (const QJsonValue &value : splits) {
                const QString file = value.toObject().value(QLatin1String("file")).toString();
                const QString id = value.toObject().value(QLatin1String("id")).toString();
                // A missing "file" key gives an empty name, which is never listed, so it fails
                // too.
                if (!listing.entries.contains(file) || !isApkName(file)) {
                    qWarning().noquote() << "split set: manifest.json names a missing APK:" << file.left(200);
                    return fail(QStringLiteral("安装包不完整：说明里列出的“%1”不在安装包里。请重新下载。").arg(file.left(120)));
                }
                // The id "base" becomes empty so it is taken as the base rather than classified.
                add(id == QLatin1String("base") ? QString() : id, file);
            }
        } else {
            // The first form of the format: one APK named after the package.
            const QStringList found = topLevelApks();
            for (const QString &name : found) {
                const QString stem = name.chopped(4);
                // "com.x.apk" with package "com.x" is the base and "config.en.apk" becomes a
                // Language split; with no package name and two APKs, only one named "base.apk" is
                // the base, and read does not require a base.
                const bool isBase = stem == set.packageName || stem == QLatin1String("base") || found.size() == 1;
                add(isBase ? QString() : stem, name);
            }
        }
        const QJsonValue expansions = manifest.value(QLatin1String("expansions"));
        if (expansions.isArray()) {
            for (const QJsonValue &value : expansions.toArray()) {
                const QString file = value.toObject().value(QLatin1String("file")).toString();
                const QString target = value.toObject().value(QLatin1String("install_path")).toString();
                if (!listing.entries.contains(file))
                    return fail(QStringLiteral("安装包不完整：说明里列出的“%1”不在安装包里。请重新下载。").arg(file.left(120)));
                // install_path wins over the entry name, but only its last part becomes the file
                // name.
                const QString name = obbName(target.isEmpty() ? file : target);
                // The whole install_path must also pass isSafeEntryName, not only its file name.
                if (name.isEmpty() || (!target.isEmpty() && !isSafeEntryName(target)))
                    return fail(QStringLiteral("安装包里的数据文件“%1”的位置不安全，已拒绝安装。").arg(target.left(120)));
                set.expansionFiles << ExpansionFile{{archive, file, qint64(listing.entries.value(file).uncompressedSize)}, name};
            }
        } else {
            for (const QString &entry : std::as_const(listing.names)) {
                const QString name = obbName(entry);
                // Without an "expansions" list, any entry under "Android/obb/" with a plain ".obb"
                // name counts; the others are skipped silently.
                if (entry.startsWith(QLatin1String("Android/obb/")) && !name.isEmpty())
                    set.expansionFiles << ExpansionFile{{archive, entry, qint64(listing.entries.value(entry).uncompressedSize)}, name};
            }
        }
    } else if (listing.entries.contains(QStringLiteral("info.json")) || lower.endsWith(QLatin1String(".apkm"))) {
        set.m_format = Format::Apkm;
        QJsonObject info;
        if (listing.entries.contains(QStringLiteral("info.json"))
            && !readJsonObject(zip, listing, QStringLiteral("info.json"), &info, &why))
            return fail(why);
        set.packageName = jsonText(info.value(QLatin1String("pname")));
        set.versionCode = jsonText(info.value(QLatin1String("versioncode")));
        set.versionName = jsonText(info.value(QLatin1String("release_version")));
        set.label = jsonText(info.value(QLatin1String("app_name")));
        // "base.apk" is the base, "split_config.arm64_v8a.apk" gets the id "config.arm64_v8a", and
        // any other stem is used whole as its id.
        for (const QString &name : topLevelApks()) {
            const QString stem = name.chopped(4);
            if (stem == QLatin1String("base"))
                add(QString(), name);
            else
                add(stem.startsWith(QLatin1String("split_")) ? stem.mid(6) : stem, name);
        }
    } else {
        // Anything else is read as ".apks", whatever its extension.
        set.m_format = Format::Apks;
        // splits/<module>-<config>.apk; "master" is the module's own APK.
        static const QRegularExpression splitName(QStringLiteral("^splits/([A-Za-z0-9_]+)-([A-Za-z0-9_]+)\\.apk$"));
        for (const QString &name : std::as_const(listing.names)) {
            const QRegularExpressionMatch match = splitName.match(name);
            if (!match.hasMatch())
                continue;
            const QString module = match.captured(1);
            const QString config = match.captured(2);
            if (config == QLatin1String("master"))
                add(module == QLatin1String("base") ? QString() : module, name);
            else
                add(module == QLatin1String("base") ? QStringLiteral("config.") + config
                                                    : module + QStringLiteral(".config.") + config,
                    name);
        }
        // A set made for every phone at once holds one universal APK instead.
        if (set.apks.isEmpty() && listing.entries.contains(QStringLiteral("universal.apk")))
            add(QString(), QStringLiteral("universal.apk"));
    }

    // Only entries that go to the phone need to be readable as a stream.
    QList<InstallSource> used;
    for (const ApkSplit &apk : std::as_const(set.apks))
        used << apk.source;
    for (const ExpansionFile &file : std::as_const(set.expansionFiles))
        used << file.source;
    for (const InstallSource &source : std::as_const(used)) {
        const QuaZipFileInfo64 info = listing.entries.value(source.entryName);
        // Bit 0 of the ZIP general-purpose flags marks an encrypted entry.
        if (info.flags & 1)
            return fail(QStringLiteral("安装包已加密，无法安装。请换一个没有加密的安装包。"));
        // 0 is stored and 8 is deflate; entries that are never sent are not checked.
        if (info.method != 0 && info.method != 8 /* deflate */)
            return fail(QStringLiteral("安装包使用了不支持的压缩方式，无法安装。请换一个安装包。"));
    }
    if (set.apks.isEmpty())
        return fail(QStringLiteral("安装包里没有可以安装的应用（APK），请重新下载或换一个安装包。"));
    // Expansion files go to a folder named after the package on the phone.
    if (set.packageName.isEmpty() && !set.expansionFiles.isEmpty()) {
        const QStringList parts = set.expansionFiles.first().source.entryName.split(QLatin1Char('/'));
        if (parts.size() == 4 && parts.at(0) == QLatin1String("Android") && parts.at(1) == QLatin1String("obb"))
            set.packageName = parts.at(2);
    }
    // The inferred name is checked as well as one from the description.
    if (!set.packageName.isEmpty() && !isPackageName(set.packageName))
        return fail(QStringLiteral("安装包说明里的应用包名“%1”无效，这个安装包无法使用。").arg(set.packageName.left(120)));
    // The phone folder for expansion files needs a package name, so a set without one is refused.
    if (set.packageName.isEmpty() && !set.expansionFiles.isEmpty())
        return fail(QStringLiteral("安装包没有说明应用的包名，无法放置它的数据文件。请换一个安装包。"));
    // Reached only with at least one APK and every sent entry readable as a stream.
    set.m_valid = true;
    return set;
}
