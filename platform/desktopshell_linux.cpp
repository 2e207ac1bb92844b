/*
 * Hands folders, as file URLs, and URL strings to QDesktopServices and returns whether it opened
 * them.
 */
#include "platform/desktopshell.h"

#include <QDesktopServices>
#include <QUrl>

namespace DesktopShell {

bool openFolder(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openUrl(const QString &url)
{
    return QDesktopServices::openUrl(QUrl(url));
}

} // namespace DesktopShell
