#include "apps/appsettings.h"

#include "app/paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

AppSettings::AppSettings()
    : m_settings(new QSettings(this))
    , m_iconFolder(dataFilePath(QStringLiteral("app_icon/")))
{
    // The icon folder is created up front; mkpath succeeds if it already exists.
    QDir().mkpath(m_iconFolder);
    // First use may come from a worker thread that ends; the store must
    // outlive it.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

QString AppSettings::appKey(const QString &packageName, const char *field) const
{
    // For example, package "com.x" with field "Version" gives the key "apps/com.x/Version".
    return QStringLiteral("apps/%1/%2").arg(packageName, QLatin1String(field));
}

QVariant AppSettings::value(const QString &key, const QVariant &fallback) const
{
    QMutexLocker lock(&m_lock);
    return m_settings->value(key, fallback);
}

void AppSettings::saveApp(const App &app, const QByteArray &iconBytes)
{
    const QString &pkg = app.packageName;
    const QList<QPair<QString, QVariant>> entries = {
        {appKey(pkg, "iconName"), app.iconName},
        {appKey(pkg, "appName"), app.appName},
        {appKey(pkg, "Version"), app.version},
        {appKey(pkg, "Size"), app.size},
        {appKey(pkg, "date"), app.date},
        {QStringLiteral("apps/") + app.fileName, pkg},
        {appKey(pkg, "aapFile"), app.apkFile},
        {appKey(pkg, "location"), app.location},
        // The icon goes last: its presence marks a complete entry.
        {appKey(pkg, "icon"), iconBytes.isEmpty() ? app.icon : iconBytes},
    };
    // The key and value list is built outside the lock; only the writes and the sync are
    // serialized.
    QMutexLocker lock(&m_lock);
    for (const auto &entry : entries) {
        m_settings->setValue(entry.first, entry.second);
        // Byte arrays, such as icons, are logged by size rather than content.
        if (entry.second.typeId() == QMetaType::QByteArray)
            qDebug().noquote() << "app cache:" << entry.first << entry.second.toByteArray().size() << "bytes";
        else
            qDebug().noquote() << "app cache:" << entry.first << entry.second.toString();
    }
    // sync() writes the changes to permanent storage immediately, instead of waiting for QSettings
    // to do so later.
    m_settings->sync();
}

bool AppSettings::isAppCached(const App &app) const
{
    QMutexLocker lock(&m_lock);
    // Both tests must hold: an entry whose stored date differs from the APK's date counts as stale
    // even with an icon.
    return m_settings->contains(appKey(app.packageName, "icon"))
        && m_settings->value(appKey(app.packageName, "date")).toString() == app.date;
}

QString AppSettings::appName(const QString &packageName) const
{
    return value(appKey(packageName, "appName")).toString();
}

QString AppSettings::version(const QString &packageName) const
{
    return value(appKey(packageName, "Version")).toString();
}

QString AppSettings::size(const QString &packageName) const
{
    return value(appKey(packageName, "Size")).toString();
}

QString AppSettings::iconName(const QString &packageName) const
{
    return value(appKey(packageName, "iconName")).toString();
}

QByteArray AppSettings::icon(const QString &packageName) const
{
    return value(appKey(packageName, "icon")).toByteArray();
}

bool AppSettings::cyrketVer(const QString &packageName) const
{
    return value(appKey(packageName, "CyrketVerKey"), false).toBool();
}

QString AppSettings::packageForFile(const QString &fileName, const QString &fallback) const
{
    // File-name keys share the "apps/" prefix with the per-package groups; an unknown file gives
    // fallback.
    return value(QStringLiteral("apps/") + fileName, fallback).toString();
}

QString AppSettings::sdFolder() const
{
    return value(QStringLiteral("sdFolder")).toString();
}

QString AppSettings::storeDetailsUrl() const
{
    return value(QStringLiteral("storeDetailsUrl")).toString();
}

QString AppSettings::iconPath(const QString &name) const
{
    return m_iconFolder + name;
}

void AppSettings::fillFromCache(App &app) const
{
    // Only the name, version, size, icon name and icon are overwritten; the date, location and
    // other fields keep their values.
    const QString &pkg = app.packageName;
    app.appName = appName(pkg);
    app.version = version(pkg);
    app.size = size(pkg);
    app.iconName = iconName(pkg);
    app.icon = icon(pkg);
}
