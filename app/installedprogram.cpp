/*
 * Decides whether the running program counts as installed by looking for a marker file beside its
 * executable; either marker suffices, and only its existence as a regular file is checked.
 */
#include "app/installedprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

bool isInstalledProgramFolder(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(QStringLiteral("lumbra.installed"))).isFile();
}

bool isDebianPackageInstall(const QString &exePath)
{
    if (exePath.isEmpty())
        return false;
    return QFileInfo(QFileInfo(exePath).dir().filePath(QStringLiteral("lumbra.dpkg"))).isFile();
}

bool isInstalledProgram()
{
    return isInstalledProgramFolder(QCoreApplication::applicationDirPath())
        || isDebianPackageInstall(QCoreApplication::applicationFilePath());
}
