#pragma once
// Writes ZIP archives with whatever entry names a test asks for, hostile ones
// included (the archive format itself does not forbid them).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

struct ZipEntry
{
    QString name;
    QByteArray content;
    bool link = false;
};

inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry &entry : entries) {
        QuaZipNewInfo info(entry.name);
        info.externalAttr = quint32(entry.link ? 0120777 : 0100644) << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info))
            return false;
        file.write(entry.content);
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}
