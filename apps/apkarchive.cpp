/*
 * Reads one entry of an APK into memory through QuaZip; each failure yields an empty array, most
 * with a warning.
 */
#include "apps/apkarchive.h"

#include <QDebug>
#include <quazip.h>
#include <quazipfile.h>

namespace ApkArchive {

QByteArray readEntry(const QString &apkPath, const QString &name, qint64 maxBytes)
{
    // An empty name would be contained in every entry name, so it is refused.
    if (name.isEmpty())
        return {};
    QuaZip zip(apkPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        qWarning() << "not a readable archive:" << apkPath << zip.getZipError();
        return {};
    }
    QString entry;
    const QStringList names = zip.getFileNameList();
    // An exact match wins; otherwise the first name containing it, in the order getFileNameList
    // gives.
    if (names.contains(name)) {
        entry = name;
    } else {
        for (const QString &candidate : names) {
            if (candidate.contains(name)) {
                entry = candidate;
                break;
            }
        }
    }
    if (entry.isEmpty() || !zip.setCurrentFile(entry, QuaZip::csSensitive))
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An entry whose declared uncompressed size is above maxBytes is refused before anything is
    // read, and read() below is still capped at maxBytes.
    if (file.usize() > maxBytes) {
        qWarning() << "archive entry too large:" << entry << file.usize();
        return {};
    }
    const QByteArray bytes = file.read(maxBytes);
    file.close();
    if (file.getZipError() != 0) { // CRC errors show only on close
        qWarning() << "damaged archive entry:" << entry << file.getZipError();
        return {};
    }
    return bytes;
}

} // namespace ApkArchive
