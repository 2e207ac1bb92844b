#pragma once
#include <QString>

// Whether the running program was installed: a "cmake --install" leaves the
// record "lumbra.installed" beside the executable, the Debian package the
// marker "lumbra.dpkg" (see isDebianPackageInstall). A run from a build tree
// has neither.
bool isInstalledProgram();
// Whether a program folder holds the install record.
bool isInstalledProgramFolder(const QString &folder);
// Whether the executable at exePath was installed by the Debian package: the
// package ships the marker "lumbra.dpkg" beside it (in /usr/lib/lumbra/). The
// marker rather than a dpkg query: it answers without running a program, and
// a package unpacked elsewhere (dpkg-deb -x) still knows what it is.
bool isDebianPackageInstall(const QString &exePath);
