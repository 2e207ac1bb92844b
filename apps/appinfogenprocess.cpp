#include "apps/appinfogenprocess.h"

#include "app/paths.h"
#include "apps/appsettings.h"
#include "device/toolcommands.h"
#include "device/toolrunner.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>
#include <QThread>
#include <atomic>

namespace {
// Reads since the process started; past 30 each read first gives the phone a breath.
std::atomic<int> readCount{0};
constexpr int readsBeforePause = 30;
constexpr int pauseMs = 100;
// The largest APK a scan pulls, and the room left free on the PC after it.
constexpr qint64 largestApk = qint64(4) << 30;
constexpr qint64 spareBytes = qint64(64) << 20;
constexpr int watchIntervalMs = 200;

QString workFolder()
{
    const QString folder = dataFilePath(QStringLiteral("pull/"));
    QDir().mkpath(folder);
    return folder;
}
} // namespace

AppInfoGenProcess::AppInfoGenProcess(const PhoneHandle &phone, QObject *parent)
    : QObject(parent)
    , m_phone(phone)
    , m_process(new AsyncToolProcess(this))
    , m_watch(new QTimer(this))
{
    connect(m_process, &AsyncToolProcess::finished, this, &AppInfoGenProcess::finished);
    m_watch->setInterval(watchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &AppInfoGenProcess::watchPull);
}

AppInfoGenProcess::~AppInfoGenProcess()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

QString AppInfoGenProcess::pullPath(const QString &phonePath)
{
    const QByteArray hash = QCryptographicHash::hash(phonePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return workFolder() + QString::fromLatin1(hash) + QLatin1String(".apk");
}

bool AppInfoGenProcess::pullFailed(const QString &output)
{
    return output.contains(QLatin1String("does not exist"))
        || output.contains(QLatin1String("Android Debug Bridge"));
}

void AppInfoGenProcess::start(const App &record)
{
    if (readCount.fetch_add(1) >= readsBeforePause)
        QThread::msleep(pauseMs);
    app = record;
    ok = false;
    const QString local = pulledFile();
    const QFileInfo existing(local);
    if (existing.exists() && QString::number(existing.size()) == app.size) {
        // Left from an earlier run with the listed size: no need to pull again.
        // Read from the event loop so that a chain of such files never recurses.
        QMetaObject::invokeMethod(this, [this] { readPulledApk(); }, Qt::QueuedConnection);
        return;
    }
    QFile::remove(local);
    QString reason;
    if (!pullAllowed(app.size, QStorageInfo(workFolder()).bytesAvailable(), &reason)) {
        qWarning().noquote() << "Apps copy - not pulled:" << app.apkFile << reason;
        QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
        return;
    }
    m_expectedBytes = app.size.toLongLong();
    m_abortReason.clear();
    m_pullClock.start();
    m_watch->start();
    m_process->start(adbCommand(m_phone, {QStringLiteral("pull"), app.apkFile, local}));
}

bool AppInfoGenProcess::pullAllowed(const QString &listedSize, qint64 freeBytes, QString *reason)
{
    bool ok = false;
    const qint64 bytes = listedSize.toLongLong(&ok);
    QString why;
    if (!ok || bytes <= 0)
        why = QStringLiteral("the listing gives no size");
    else if (bytes > largestApk)
        why = QStringLiteral("%1 bytes is beyond the largest APK taken").arg(bytes);
    else if (freeBytes >= 0 && bytes > freeBytes - spareBytes)
        why = QStringLiteral("%1 bytes do not fit in the %2 bytes free").arg(bytes).arg(freeBytes);
    if (reason)
        *reason = why;
    return why.isEmpty();
}

int AppInfoGenProcess::pullTimeLimitMs(qint64 bytes)
{
    // A minute, plus a second for each 512 KB: slow USB 2 links still make it.
    const qint64 ms = 60000 + qMax<qint64>(0, bytes) / 512;
    return int(qMin<qint64>(ms, 3600000));
}

void AppInfoGenProcess::watchPull()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // The phone may send more than it listed, or never finish.
    const qint64 written = QFileInfo(pulledFile()).size();
    if (written > m_expectedBytes)
        m_abortReason = QStringLiteral("the phone sent more than the %1 bytes it listed").arg(m_expectedBytes);
    else if (m_pullClock.elapsed() > pullTimeLimitMs(m_expectedBytes))
        m_abortReason = QStringLiteral("the pull took longer than %1 ms").arg(pullTimeLimitMs(m_expectedBytes));
    if (!m_abortReason.isEmpty()) {
        m_watch->stop();
        m_process->kill();
    }
}

void AppInfoGenProcess::finished(int exitCode)
{
    m_watch->stop();
    const QString output = m_process->output();
    if (!m_abortReason.isEmpty()) {
        qWarning().noquote() << "Apps copy - stopped:" << app.apkFile << m_abortReason;
        QFile::remove(pulledFile());
        report();
        return;
    }
    if (exitCode != 0) {
        qWarning().noquote() << "Apps copy - failed with code" << exitCode << output;
        report();
        return;
    }
    qDebug().noquote() << "Apps copy - " << output;
    if (pullFailed(output)) {
        report();
        return;
    }
    if (QFileInfo(pulledFile()).size() != m_expectedBytes) {
        qWarning().noquote() << "Apps copy - the pulled file does not have the listed size" << m_expectedBytes;
        QFile::remove(pulledFile());
        report();
        return;
    }
    readPulledApk();
}

void AppInfoGenProcess::readPulledApk()
{
    // The read fills in what the APK says; where the APK lies on the phone and
    // under which name the phone lists it stay as listed (the cache index key).
    App read = app;
    read.readApk(pulledFile());
    const QByteArray iconBytes = read.icon;
    read.apkFile = app.apkFile;
    read.fileName = app.fileName;
    app = read;
    if (!app.fromApkFile) {
        report(); // unreadable APK: already logged and reported by the reader
        return;
    }
    AppSettings &cache = AppSettings::instance();
    // A new date alone must refresh the entry too, or the app is pulled on every scan.
    if (iconBytes.size() != cache.icon(app.packageName).size() || !cache.isAppCached(app))
        cache.saveApp(app, iconBytes);
    ok = true;
    report();
}

void AppInfoGenProcess::report()
{
    emit gotApp(this);
}
