/*
 * Opens a folder in the file manager, creating it first when missing, while the main window, if
 * any, drops its stay-on-top state; that state comes back whether or not a program took the
 * folder.
 */
#include "widgets/openfolder.h"

#include "app/paths.h"
#include "platform/desktopshell.h"
#include "widgets/windowhost.h"

#include <QDir>

bool openFolder(const QString &folder)
{
    WindowHost *window = WindowHost::current();
    if (window)
        window->cancelTop();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    qDebug("openDir:\"%s\"", qPrintable(nativePath(folder)));
    const bool opened = DesktopShell::openFolder(folder);
    if (!opened)
        qWarning("openDir: no file manager took \"%s\"", qPrintable(folder));
    if (window)
        window->showTop();
    return opened;
}
