#include "apps/appinfogenprocess.h"

#include "app/paths.h"
#include "apps/appsettings.h"
#include "device/toolrunner.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <atomic>

namespace {
// Reads since the process started; past 30 each read first gives the phone a breath.
std::atomic<int> readCount{0};
constexpr int readsBeforePause = 30;
constexpr int pauseMs = 100;

QString workFolder()
{
    const QString folder = dataFilePath(QStringLiteral("pull/"));
    QDir().mkpath(folder);
    return folder;
}
} // namespace

AppInfoGenProcess::AppInfoGenProcess(QObject *parent)
    : QObject(parent)
    , m_process(new AsyncToolProcess(this))
{
    connect(m_process, &AsyncToolProcess::finished, this, &AppInfoGenProcess::finished);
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
    m_process->start(adbCommand({QStringLiteral("pull"), app.apkFile, local}));
}

void AppInfoGenProcess::finished(int exitCode)
{
    const QString output = m_process->output();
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
    readPulledApk();
}

void AppInfoGenProcess::readPulledApk()
{
    // The read fills in what the APK says; where the APK lies on the phone and
    // under which name the phone lists it stay as listed (the cache index key).
    App read = app;
    const QByteArray iconBytes = read.readApk(pulledFile());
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
