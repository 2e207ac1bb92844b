/*
 * Builds an App record from a package file on the PC and carries it as a value between threads and
 * streams. readApk runs aapt's badging dump and lets ApkBadging parse it. For a split set whose
 * base is not plain, readApkSet copies the base APK into a temporary file and reads it through a
 * second record with the same readApk. Copy and assignment go field by field because a QObject
 * cannot be copied, and the two stream operators write and read the same field order, leaving
 * target out.
 */
#include "apps/app.h"

#include "app/paths.h"
#include "app/weblog.h"
#include "apps/apkarchive.h"
#include "app/installfiles.h"
#include "apps/apkbadging.h"
#include "apps/apkset.h"
#include "device/toolrunner.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {
// aapt is local and quick; the limit only guards against a wedged run.
constexpr int aaptTimeLimitMs = 60000;

void registerAppType()
{
    // A function-local static runs its initializer only once, thread-safely, however many records
    // are built or read.
    static const int id = qRegisterMetaType<App>("App");
    Q_UNUSED(id);
}
} // namespace

App::App(QObject *parent)
    : QObject(parent)
{
    registerAppType();
}

// The copy starts without a parent because QObject has no copy of its own; only the data fields
// are taken over, by operator=.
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
    target = other.target;
    return *this;
}

bool App::operator==(const App &other) const
{
    // File, package name and size do not count: two records with the same label, version name and
    // target phone compare equal even when they were read from different files.
    return appName == other.appName && version == other.version && target == other.target;
}

QImage App::iconPixmap() const
{
    if (icon.isEmpty())
        return QImage();
    // The size is forced, not fitted: a 120 x 60 icon comes out stretched to 60 x 60 rather than
    // letterboxed.
    return QImage::fromData(icon).scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool App::readApk(const QString &path)
{
    registerAppType();
    if (InstallFiles::isSplitSet(path)) {
        QString reason;
        const ApkSet set = ApkSet::read(path, &reason);
        if (!set.valid()) {
            reportError(QStringLiteral("parser apk error:%1").arg(path));
            return false;
        }
        // A set that holds only a plain APK falls through and is read by aapt like any single APK
        // file.
        if (!set.isPlainApk)
            return readApkSet(path, set);
    }
    // A whole collect: a single read of the first output chunk can cut big
    // summaries in two.
    // Absolute, so that no file name can read as an option.
    const QString output = ToolRunner::standardOutput(
        aaptCommand({QStringLiteral("d"), QStringLiteral("badging"), QFileInfo(path).absoluteFilePath()}),
        aaptTimeLimitMs);
    const ApkBadging badging = ApkBadging::parse(output);
    if (!badging.valid) {
        const QString message = QStringLiteral("parser apk error:%1").arg(path);
        qWarning().noquote() << message;
        qDebug().noquote() << "aapt output:" << output;
        reportError(message);
        return false;
    }

    // Saved before fileName is overwritten, so the check below can tell whether packageName held
    // only the name the phone listed.
    const QString listedFileName = fileName;
    apkFile = path;
    // Only fileName has "//" turned into ";"; apkFile keeps the path exactly as it was given.
    fileName = QString(path).replace(QLatin1String("//"), QLatin1String(";"));
    fromApkFile = true;
    size = formatSize(QString::number(QFileInfo(path).size()));
    qDebug().noquote() << "Apps aapt -" << output;

    // A record listed from the phone carries its file name until the APK tells
    // the real package name; removing the app needs the real one.
    if (packageName.isEmpty() || packageName == listedFileName)
        packageName = badging.packageName;
    if (version.isEmpty())
        version = badging.versionName;
    if (!badging.label.isEmpty())
        appName = badging.label;
    else if (appName.isEmpty())
        appName = badging.packageName;
    if (iconName.isEmpty())
        iconName = badging.icon;

    // Looked up by iconName, which may be a path set before this read rather than the one aapt
    // reported.
    icon = ApkArchive::readEntry(path, iconName);
    return true;
}

bool App::readApkSet(const QString &path, const ApkSet &set)
{
    const ApkSplit *base = set.base();
    if (!base) {
        qWarning().noquote() << "parser apk error: no base in" << path;
        return false;
    }
    // aapt reads files only: the base goes to a private file of its own for
    // as long as it is read.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/lumbra-base-XXXXXX.apk"));
    QString reason;
    // The flush is needed because aapt opens the file by name, and bytes still in the write buffer
    // would be missing from what it reads.
    if (!copy.open() || !ApkSet::copyEntry(base->source, &copy, &reason) || !copy.flush()) {
        qWarning().noquote() << "parser apk error:" << path << reason;
        return false;
    }
    // The copy is a single APK, so this nested readApk goes straight to aapt. It starts from an
    // empty record, so none of this record's fields leak into it.
    App read;
    if (!read.readApk(copy.fileName()))
        return false;
    apkFile = path;
    fileName = path;
    fromApkFile = true;
    size = formatSize(QString::number(set.totalBytes()));
    if (packageName.isEmpty() || packageName == fileName)
        packageName = read.packageName;
    if (version.isEmpty())
        version = read.version.isEmpty() ? set.versionName : read.version;
    // A name equal to the package name is the fallback readApk gives an unlabelled base, so it
    // must not override an existing name or the set's label.
    if (!read.appName.isEmpty() && read.appName != read.packageName)
        appName = read.appName;
    else if (appName.isEmpty())
        appName = set.label.isEmpty() ? read.packageName : set.label;
    if (iconName.isEmpty())
        iconName = read.iconName;
    icon = read.icon;
    return true;
}

QDataStream &operator<<(QDataStream &out, const App &app)
{
    // The order must match operator>> field for field; target is not written.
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
