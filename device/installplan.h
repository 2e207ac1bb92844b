#pragma once
#include <QList>
#include <QString>

// Where the bytes of one file to send to the phone are: a plain file, or one
// entry of a ZIP archive (stored or deflated), read as a stream so that a
// game of several hundred megabytes is never held in memory.
struct InstallSource
{
    // A plain file when entryName is empty, else the archive holding the entry.
    QString path;
    QString entryName;
    // Bytes the phone receives (the entry's uncompressed size).
    qint64 size = 0;
};

// One APK of an install session: the base or a configuration split.
struct InstallPart
{
    InstallSource source;
    // The name the part is written under in the session ("base.apk",
    // "split_config.arm64_v8a.apk").
    QString name;
};

// An expansion file, pushed to Android/obb/<package>/<name> on the phone's
// shared storage before the install commits.
struct ExpansionFile
{
    InstallSource source;
    QString name;
};

// Everything one queue row sends to one phone: all parts go in one install
// session (all or nothing), expansion files first.
struct InstallPlan
{
    QString packageName;
    QList<InstallPart> parts;
    QList<ExpansionFile> expansionFiles;

    qint64 totalBytes() const
    {
        qint64 total = 0;
        for (const InstallPart &part : parts)
            total += part.source.size;
        for (const ExpansionFile &file : expansionFiles)
            total += file.source.size;
        return total;
    }
};
