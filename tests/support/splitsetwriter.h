#pragma once
// Split-APK archives for tests (.xapk, .apks, .apkm) made of real APKs, plus
// whatever hostile entries a test wants beside them.
#include "drivers/zipmaker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// An entry holding the bytes of a file on disk (an APK built by ApkBuilder).
inline ZipEntry fileEntry(const QString &name, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {name, QByteArray()};
    return {name, file.readAll()};
}

// manifest.json of an .xapk: files and ids of its APKs ("base" for the base)
// and its expansion files (archive entry, place on the phone).
inline QByteArray xapkManifest(const QString &package, int versionCode, const QList<QPair<QString, QString>> &apks,
                               const QList<QPair<QString, QString>> &expansions = {})
{
    QJsonObject manifest;
    manifest.insert(QStringLiteral("xapk_version"), 2);
    manifest.insert(QStringLiteral("package_name"), package);
    manifest.insert(QStringLiteral("version_code"), QString::number(versionCode));
    manifest.insert(QStringLiteral("version_name"), QStringLiteral("1.0"));
    QJsonArray splits;
    for (const auto &apk : apks)
        splits.append(QJsonObject{{QStringLiteral("file"), apk.first}, {QStringLiteral("id"), apk.second}});
    manifest.insert(QStringLiteral("split_apks"), splits);
    if (!expansions.isEmpty()) {
        QJsonArray files;
        for (const auto &file : expansions)
            files.append(QJsonObject{{QStringLiteral("file"), file.first},
                                     {QStringLiteral("install_location"), QStringLiteral("EXTERNAL_STORAGE")},
                                     {QStringLiteral("install_path"), file.second}});
        manifest.insert(QStringLiteral("expansions"), files);
    }
    return QJsonDocument(manifest).toJson();
}

inline QByteArray apkmInfo(const QString &package, int versionCode)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("pname"), package},
                                     {QStringLiteral("versioncode"), QString::number(versionCode)},
                                     {QStringLiteral("release_version"), QStringLiteral("1.0")}})
        .toJson();
}
