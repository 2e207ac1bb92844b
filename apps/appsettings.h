#pragma once
#include "app/singleton.h"
#include "apps/app.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>

// The app cache: what was once read from an APK, by package name, so that a
// later scan reports known apps without pulling them again. Used from the
// scanner's thread and the GUI thread; every access takes the lock.
class AppSettings : public QObject, public Singleton<AppSettings>
{
    Q_OBJECT
    friend class Singleton<AppSettings>;

public:
    static AppSettings &instance() { return Singleton<AppSettings>::instance(); }

    void saveApp(const App &app, const QByteArray &iconBytes = QByteArray());
    // Known with an icon, and the APK's date on the phone has not changed.
    bool isAppCached(const App &app) const;

    QString appName(const QString &packageName) const;
    QString version(const QString &packageName) const;
    QString size(const QString &packageName) const;
    QString iconName(const QString &packageName) const;
    QByteArray icon(const QString &packageName) const;
    bool cyrketVer(const QString &packageName) const;
    // The package name recorded for an APK file name, or fallback.
    QString packageForFile(const QString &fileName, const QString &fallback) const;
    QString sdFolder() const;
    // Where the public store's details page is asked for newer versions
    // ("…details?id="); empty (the default) leaves the lookup off.
    QString storeDetailsUrl() const;

    // The icon folder followed by name.
    QString iconPath(const QString &name) const;
    QString iconFolder() const { return m_iconFolder; }

    // The cache fields of a known package, copied into app.
    void fillFromCache(App &app) const;

private:
    AppSettings();

    QString appKey(const QString &packageName, const char *field) const;
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;

    mutable QMutex m_lock;
    QSettings *m_settings;
    QString m_iconFolder;
};
