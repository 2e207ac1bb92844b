#pragma once
#include "device/phonehandle.h"

#include <QByteArray>
#include <QDataStream>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>

class ApkSet;

// One Android application: on the phone, in an APK file on the PC, or offered
// by the market. A value: copied into every queued signal.
class App : public QObject
{
    Q_OBJECT
public:
    explicit App(QObject *parent = nullptr);
    App(const App &other);
    App &operator=(const App &other);
    ~App() override = default;

    // Same label, same version name and the same phone to install on.
    bool operator==(const App &other) const;
    bool operator!=(const App &other) const { return !(*this == other); }

    // The icon scaled to 60 x 60 (aspect ignored); null without icon bytes.
    QImage iconPixmap() const;

    // Fills the record from an APK file on the PC with aapt; false when the
    // file is no APK that names its package (logged and reported). Many real
    // APKs have no icon or no label: then `icon` stays empty, and a record
    // without a label takes the package name. A version name and icon path
    // already set are kept; a package name is kept unless it is only the
    // listed file name.
    // A split set (.xapk, .apks, .apkm) is read by its base APK; the size is then that of the whole set.
    bool readApk(const QString &path);

    QString appName;
    QString size;
    QString version;
    QString apkFile;
    QString fileName;
    QString iconName;
    QString packageName;
    QString location;
    QByteArray icon;
    QImage pixmap;
    QString newVersion;
    QString date;
    QString downloadUrl;
    qint16 versionCode = 0;
    qint64 bytes = 0;
    bool fromApkFile = false;
    // The phone an install of this record goes to: a queued APK belongs to
    // one phone, and the same file queued for two phones is two records.
    // Not part of the record's stream (the queue lists keep it themselves).
    PhoneHandle target;

private:
    bool readApkSet(const QString &path, const ApkSet &set);
};

QDataStream &operator<<(QDataStream &out, const App &app);
QDataStream &operator>>(QDataStream &in, App &app);

Q_DECLARE_METATYPE(App)
