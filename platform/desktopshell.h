#pragma once
// Hands folders and URLs to the user's desktop (file manager, browser).
#include <QString>

namespace DesktopShell {
bool openFolder(const QString &path);
bool openUrl(const QString &url);
} // namespace DesktopShell
