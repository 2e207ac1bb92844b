#include "apps/app.h"

App::App(QObject *parent)
    : QObject(parent)
{
}

App::App(const App &other)
    : QObject(nullptr)
{
    *this = other;
}

App &App::operator=(const App &other)
{
    if (this == &other)
        return *this;
    appName = other.appName;
    size = other.size;
    version = other.version;
    apkFile = other.apkFile;
    fileName = other.fileName;
    iconName = other.iconName;
    packageName = other.packageName;
    location = other.location;
    icon = other.icon;
    pixmap = other.pixmap;
    newVersion = other.newVersion;
    date = other.date;
    downloadUrl = other.downloadUrl;
    versionCode = other.versionCode;
    bytes = other.bytes;
    fromApkFile = other.fromApkFile;
    return *this;
}

bool App::operator==(const App &other) const
{
    return appName == other.appName && version == other.version;
}

QImage App::iconPixmap() const
{
    if (icon.isEmpty())
        return QImage();
    return QImage::fromData(icon).scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray App::readApk(const QString &)
{
    return QByteArray(); // the APK reader lands with the scanner
}

QDataStream &operator<<(QDataStream &out, const App &app)
{
    out << app.appName << app.size << app.version << app.apkFile << app.fileName << app.iconName
        << app.packageName << app.location << app.icon << app.pixmap << app.newVersion << app.date
        << app.downloadUrl << app.fromApkFile << app.bytes << app.versionCode;
    return out;
}

QDataStream &operator>>(QDataStream &in, App &app)
{
    in >> app.appName >> app.size >> app.version >> app.apkFile >> app.fileName >> app.iconName
        >> app.packageName >> app.location >> app.icon >> app.pixmap >> app.newVersion >> app.date
        >> app.downloadUrl >> app.fromApkFile >> app.bytes >> app.versionCode;
    return in;
}
