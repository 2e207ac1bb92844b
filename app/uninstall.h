#pragma once
// The uninstaller's run: stop the running instance and the adb server, give
// back the APK association, remove the program's data and its own folder.
#include <QString>

class SingleInstance;

namespace Uninstall {

// The file the install step writes into the program's own folder.
inline constexpr const char *markerName = "lumbra.installed";

// Deletes path (a file or a folder tree). Symbolic links are removed, never
// followed; failures are skipped and the walk goes on.
void removeTree(const QString &path);

// Whether folder is the program's own installation folder, safe to delete whole.
bool isOwnInstallFolder(const QString &folder);

void run(SingleInstance &instance, bool running);

} // namespace Uninstall
