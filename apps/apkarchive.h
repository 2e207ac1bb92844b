#pragma once
#include <QByteArray>
#include <QString>

// Reads entries of an APK (a ZIP archive) into memory. Nothing is written to
// disk, so entry names chosen by whoever built the APK never become paths.
namespace ApkArchive {

// The entry named exactly name, else the first whose name contains it; empty
// when there is none or it is damaged. At most maxBytes are accepted.
QByteArray readEntry(const QString &apkPath, const QString &name, qint64 maxBytes = 8 * 1024 * 1024);

} // namespace ApkArchive
