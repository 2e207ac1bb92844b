#include "app/downloadsettings.h"

#include "app/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Downloaded APKs go onto the phone and screenshots show what is on it: a
// folder others can write to would let them swap the one or read the other.
bool isTrustedFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat st;
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::getuid() || (st.st_mode & S_IWOTH))
        return false;
    return !(st.st_mode & S_IWGRP) || st.st_gid == ::getgid();
}

QString usableFolder(const QString &path)
{
    // A folder of a temporary data folder is never taken up again: that
    // folder may be gone, or made anew by someone else.
    if (path.isEmpty() || isInTemporaryDataFolder(path))
        return QString();
    if (!QFileInfo::exists(path)) {
        // One level, and only inside a folder that is itself safe.
        const QString parent = QFileInfo(QFileInfo(path).absoluteFilePath()).path();
        if (!isTrustedFolder(parent) || !QDir().mkdir(path))
            return QString();
    }
    return isTrustedFolder(path) ? path : QString();
}

} // namespace

QString storedFolderOrDefault(const QString &stored, const QString &defaultPath)
{
    const QString folder = usableFolder(stored);
    if (!folder.isEmpty())
        return folder;
    if (!stored.isEmpty())
        qWarning("stored folder %s is not safe to use; %s is used instead", qPrintable(stored), qPrintable(defaultPath));
    if (!QDir(defaultPath).exists())
        QDir().mkdir(defaultPath); // inside the private data folder
    return defaultPath;
}

DownloadSettings::DownloadSettings()
{
    QSettings store;
    downloadPath = storedFolderOrDefault(store.value(QStringLiteral("download")).toString(),
                                         dataFilePath(QStringLiteral("download")));
    imagePath = storedFolderOrDefault(store.value(QStringLiteral("imagePath")).toString(),
                                      dataFilePath(QStringLiteral("app_image")));
}

DownloadSettings *DownloadSettings::instance()
{
    static DownloadSettings *settings = new DownloadSettings;
    return settings;
}

void DownloadSettings::setImagePath(const QString &path)
{
    imagePath = path;
    save();
}

void DownloadSettings::setDownloadPath(const QString &path)
{
    downloadPath = path;
    save();
}

void DownloadSettings::save()
{
    QSettings store;
    const auto write = [&store](const QString &key, const QString &folder) {
        if (isInTemporaryDataFolder(folder))
            store.remove(key);
        else
            store.setValue(key, folder);
    };
    write(QStringLiteral("download"), downloadPath);
    write(QStringLiteral("imagePath"), imagePath);
}
