#pragma once
// Which files the program installs: a single APK, or an app split into
// several APKs packed in one archive (".xapk", ".apks", ".apkm").
#include <QString>
#include <QStringList>

namespace InstallFiles {

// "apk", "xapk", "apks", "apkm" (without the dot).
QStringList suffixes();
// Whether name ends in one of the suffixes (in any letter case, unless cs
// says otherwise: the command line takes only the lower-case ones).
bool isInstallFile(const QString &name, Qt::CaseSensitivity cs = Qt::CaseInsensitive);
// Whether name ends in the suffix of a split-APK archive (any letter case).
bool isSplitSet(const QString &name, Qt::CaseSensitivity cs = Qt::CaseInsensitive);

} // namespace InstallFiles
