#pragma once
#include <QString>

// Whether the running program was installed: the install step leaves the record
// "lumbra.installed" beside the executable. A run from a build tree has none.
bool isInstalledProgram();
// The same for a program folder.
bool isInstalledProgramFolder(const QString &folder);
