#include "app/uninstall.h"

#include "app/paths.h"
#include "app/settings.h"
#include "device/toolrunner.h"
#include "platform/autostart.h"
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Uninstall {

namespace {
constexpr int killServerLimitMs = 10000;
// The running instance gets this long to quit (it stops the adb server on its
// way out, which alone may take up to killServerLimitMs).
constexpr int quitWaitMs = 12000;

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
    // The quitting instance saves its options on its way out, the association
    // included: let it finish first, so that what is given back here stays given
    // back, and so that its last log lines do not land in a removed folder.
    instance.unlock();
    if (!instance.waitForRelease(quitWaitMs))
        qDebug("uninstall: the running instance has not ended after %d ms", quitWaitMs);
    Settings *settings = Settings::instance();
    settings->related = false;
    settings->saveChangeDo();
    // An uninstalled program must not come back at the next login; the stored
    // option stays as the user left it.
    Autostart::apply(false, QCoreApplication::applicationFilePath());

    const QString data = QFileInfo(dataFolder()).canonicalFilePath();
    if (!data.isEmpty() && !isSharedFolder(data))
        removeTree(data);
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (isOwnInstallFolder(programFolder))
        removeTree(programFolder);
    else
        qDebug("uninstall: %s is not the program's own folder; left in place", qPrintable(programFolder));
}

} // namespace Uninstall
