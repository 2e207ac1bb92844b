#pragma once
// Whether this program was installed as a Debian package: then only the
// package tool may replace its files.
#include <QString>
#include <QStringList>

namespace DebianPackage {
// The package name the program is built as.
QString programPackage();
// The folder the package puts the program into.
QString programFolder();
// The packages `dpkg-query -S path` names as owners of path (diversion lines
// and other paths are skipped).
QStringList ownersFromQuery(const QString &output, const QString &path);
// Asks dpkg which packages own path; empty when none or dpkg is not there.
QStringList owners(const QString &path);
// True when executable lies in the package's program folder and dpkg names
// the program's package as its owner.
bool isPackagedProgram(const QString &executable);
} // namespace DebianPackage
