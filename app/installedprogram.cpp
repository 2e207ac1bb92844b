#include "app/installedprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

bool isInstalledProgramFolder(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(QStringLiteral("lumbra.installed"))).isFile();
}

bool isInstalledProgram()
{
    return isInstalledProgramFolder(QCoreApplication::applicationDirPath());
}
