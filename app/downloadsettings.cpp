#include "app/downloadsettings.h"

#include "app/paths.h"

#include <QDir>
#include <QSettings>

static QString folderOrDefault(const QString &stored, const QString &name)
{
    const QString path = stored.isEmpty() ? dataFilePath(name) : stored;
    if (!QDir(path).exists())
        QDir().mkdir(path); // one level: the parent must exist
    return path;
}

DownloadSettings::DownloadSettings()
{
    QSettings store;
    downloadPath = folderOrDefault(store.value(QStringLiteral("download")).toString(), QStringLiteral("download"));
    imagePath = folderOrDefault(store.value(QStringLiteral("imagePath")).toString(), QStringLiteral("app_image"));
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
    store.setValue(QStringLiteral("download"), downloadPath);
    store.setValue(QStringLiteral("imagePath"), imagePath);
}
