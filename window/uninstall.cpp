#include "window/uninstall.h"

#include "app/downloadsettings.h"
#include "app/installedprogram.h"
#include "app/paths.h"
#include "app/settings.h"
#include "device/toolcommands.h"
#include "device/toolrunner.h"
#include "platform/autostart.h"
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Uninstall {

namespace {
constexpr int killServerLimitMs = 10000;
// The running instance gets this long to quit (it stops the adb server on its
// way out, which alone may take up to killServerLimitMs).
constexpr int quitWaitMs = 12000;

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

namespace {
QString cleanAbsolute(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isEmptyFolder(const QString &path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// removeTree, sparing the kept folders (by their place, a link never followed).
void removeTreeExcept(const QString &path, const QStringList &keep, QStringList &kept)
{
    const QFileInfo info(path);
    const bool isFolder = info.isDir() && !info.isSymLink();
    if (isFolder && keep.contains(cleanAbsolute(path))) {
        if (isEmptyFolder(path))
            QDir().rmdir(path);
        else
            kept << cleanAbsolute(path);
        return;
    }
    if (!isFolder) {
        QFile::remove(path);
        return;
    }
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries)
        removeTreeExcept(entry.filePath(), keep, kept);
    QDir().rmdir(path);
}
} // namespace

QStringList removeDataFolder(const QString &data, const QStringList &keep)
{
    QStringList cleanKeep;
    for (const QString &folder : keep) {
        if (!folder.isEmpty())
            cleanKeep << cleanAbsolute(folder);
    }
    QStringList kept;
    removeTreeExcept(data, cleanKeep, kept);
    return kept;
}

QString keptFilesNotice(const QStringList &screenshots, const QStringList &downloads)
{
    if (screenshots.isEmpty() && downloads.isEmpty())
        return QString();
    QString text = QStringLiteral("卸载完成。您的截图和下载的安装包没有删除，仍保存在：\n");
    for (const QString &folder : screenshots)
        text += QStringLiteral("  截图：%1\n").arg(QDir::toNativeSeparators(folder));
    for (const QString &folder : downloads)
        text += QStringLiteral("  下载的安装包：%1\n").arg(QDir::toNativeSeparators(folder));
    text += QStringLiteral("不再需要时，请自行删除这些文件夹。\n");
    return text;
}

bool isSharedFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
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

InstallRecord parseRecord(const QByteArray &text)
{
    InstallRecord record;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const int blank = line.indexOf(QLatin1Char(' '));
        if (blank <= 0)
            continue;
        const QString kind = line.left(blank);
        const QString path = line.mid(blank + 1);
        // Only absolute, clean paths: a record must not name a file by a
        // path that climbs out of where it seems to point.
        if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path
            || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            continue;
        if (kind == QLatin1String("file"))
            record.files << path;
        else if (kind == QLatin1String("folder"))
            record.folders << path;
    }
    return record;
}

static QString recordPath(const QString &programFolder)
{
    return programFolder + QLatin1Char('/') + QLatin1String(markerName);
}

bool isInstalledProgram(const QString &programFolder)
{
    return QFileInfo(recordPath(programFolder)).isFile();
}

static bool isInside(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QStringList removeInstalled(const QString &programFolder)
{
    QStringList removed;
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    QFile file(recordPath(folder));
    const QFileInfo recordInfo(file.fileName());
    if (folder.isEmpty() || !recordInfo.isFile() || recordInfo.isSymLink() || !file.open(QIODevice::ReadOnly)) {
        qDebug("uninstall: no install record in %s; the program's files are left in place", qPrintable(folder));
        return removed;
    }
    const InstallRecord record = parseRecord(file.read(1 << 20));
    file.close();

    // Everything an install writes lies under its prefix, two levels above
    // the program folder (<prefix>/lib/lumbra).
    const QString prefix = QFileInfo(folder + QStringLiteral("/../..")).canonicalFilePath();
    for (const QString &path : record.files) {
        // Its folder resolved, the file itself not: a link is judged where it lies.
        const QFileInfo info(path);
        const QString parent = QFileInfo(info.path()).canonicalFilePath();
        if (prefix.isEmpty() || parent.isEmpty() || !isInside(parent + QLatin1Char('/') + info.fileName(), prefix))
            continue;
        struct stat st;
        // lstat: a link is removed itself; a folder is never emptied.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            removed << path;
        else
            qDebug("uninstall: %s could not be removed", qPrintable(path));
    }
    if (QFile::remove(recordInfo.filePath()))
        removed << recordInfo.filePath();

    QStringList folders = record.folders;
    // Deepest first, so that a created parent can follow its emptied child.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString &path : folders) {
        // Only the program's own folder and what lies inside it, named as the
        // install names it: never a shared folder a record may claim.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty() || !isInside(canonical, folder) || QFileInfo(folder).fileName() != QLatin1String("lumbra")
            || isSharedFolder(canonical))
            continue;
        // rmdir removes an empty folder only, and no link.
        if (::rmdir(QFile::encodeName(path).constData()) == 0)
            removed << path;
    }
    return removed;
}

QString packageRemovalMessage()
{
    return QStringLiteral("Zolvex安卓游戏助手是通过软件包安装的，请用软件包管理器卸载：sudo apt remove lumbra。"
                          "本程序没有删除任何文件。");
}

bool run(SingleInstance &instance, bool running)
{
    // dpkg owns a packaged program's files and removes them; taking any away
    // here would leave its records wrong.
    if (isDebianPackageInstall(QCoreApplication::applicationFilePath())) {
        std::fprintf(stderr, "%s\n", packageRemovalMessage().toLocal8Bit().constData());
        return false;
    }
    if (running)
        instance.send(SingleInstance::QuitForUninstall);
    ToolRunner::execute(adbServerCommand({QStringLiteral("kill-server")}), killServerLimitMs);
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

    // Screenshots and downloaded APKs are the user's, also where they lie
    // in the data folder by default: they stay, and the user is told where.
    // All by their resolved names, as the walk meets them.
    const auto resolved = [](const QString &path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? cleanAbsolute(path) : canonical;
    };
    const DownloadSettings *settingsFolders = DownloadSettings::instance();
    const QString screenshots = resolved(settingsFolders->imagePath);
    const QString downloads = resolved(settingsFolders->downloadPath);
    const QString defaultScreenshots = resolved(dataFilePath(QStringLiteral("app_image")));
    const QString defaultDownloads = resolved(dataFilePath(QStringLiteral("download")));
    const QString data = QFileInfo(dataFolder()).canonicalFilePath();
    QStringList kept;
    if (!data.isEmpty() && !isSharedFolder(data))
        kept = removeDataFolder(data, {screenshots, downloads, defaultScreenshots, defaultDownloads});
    // What is left of each kind: kept in the data folder, or a folder of the
    // user's choice elsewhere (never touched) that holds something.
    const auto left = [&](const QString &chosen, const QString &standard) {
        QStringList folders;
        for (const QString &folder : {chosen, standard}) {
            if (folders.contains(folder))
                continue;
            const bool inData = folder.startsWith(data + QLatin1Char('/'));
            if (inData ? kept.contains(folder) : (QFileInfo(folder).isDir() && !isEmptyFolder(folder)))
                folders << folder;
        }
        return folders;
    };
    const QString notice = keptFilesNotice(left(screenshots, defaultScreenshots), left(downloads, defaultDownloads));
    if (!notice.isEmpty()) {
        std::fputs(notice.toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    const QStringList removed = removeInstalled(QCoreApplication::applicationDirPath());
    qDebug("uninstall: %lld installed files and folders removed", qlonglong(removed.size()));
    return true;
}

} // namespace Uninstall
