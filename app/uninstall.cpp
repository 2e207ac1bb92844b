#include "app/uninstall.h"

#include "app/paths.h"
#include "app/settings.h"
#include "device/toolrunner.h"
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Uninstall {

namespace {
constexpr int killServerLimitMs = 10000;
// The running instance gets this long to quit before its files go.
constexpr int quitWaitMs = 3000;

bool isSharedFolder(const QString &canonical)
{
    static const char *const shared[] = {"/", "/bin", "/sbin", "/usr", "/usr/bin", "/usr/sbin",
                                         "/usr/local", "/usr/local/bin", "/usr/local/sbin", "/usr/lib",
                                         "/usr/libexec", "/usr/local/lib", "/opt", "/etc", "/tmp", "/var",
                                         "/home", "/root", "/usr/games", "/usr/local/games"};
    for (const char *folder : shared) {
        if (canonical == QLatin1String(folder))
            return true;
    }
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return canonical == home || canonical == QFileInfo(QDir::tempPath()).canonicalFilePath();
}
} // namespace

void removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        QDir dir(path);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries)
            removeTree(entry.filePath());
        // Only this folder: the parents were there before the program.
        QDir().rmdir(path);
        return;
    }
    QFile::remove(path);
}

bool isOwnInstallFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || isSharedFolder(canonical))
        return false;
    return QFileInfo(canonical + QLatin1Char('/') + QLatin1String(markerName)).isFile();
}

void run(SingleInstance &instance, bool running)
{
    if (running)
        instance.send(SingleInstance::QuitForUninstall);
    ToolRunner::execute(adbCommand({QStringLiteral("kill-server")}), killServerLimitMs);
    Settings *settings = Settings::instance();
    settings->related = false;
    settings->saveChangeDo();
    // Wait for the running instance to let go of its lock instead of a fixed pause.
    instance.unlock();
    instance.waitForRelease(quitWaitMs);

    const QString data = QFileInfo(dataFilePath(QString())).canonicalFilePath();
    if (!data.isEmpty() && !isSharedFolder(data))
        removeTree(data);
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (isOwnInstallFolder(programFolder))
        removeTree(programFolder);
    else
        qDebug("uninstall: %s is not the program's own folder; left in place", qPrintable(programFolder));
}

} // namespace Uninstall
