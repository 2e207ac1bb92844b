#include "apps/threadinstall.h"

#include "app/settings.h"
#include "device/phone.h"
#include "device/toolrunner.h"

#include <QDebug>
#include <QFileInfo>

ThreadInstall::ThreadInstall(QObject *parent)
    : AppThreadBase(parent)
    // Taken here, on the owner's thread; the worker only reads one flag of it.
    , m_settings(Settings::instance())
{
}

void ThreadInstall::start()
{
    if (!Phone::instance().isConnected() || isRunning())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_queue.isEmpty())
            return;
    }
    AppThreadBase::start(QThread::InheritPriority);
}

ToolCommand ThreadInstall::installCommand(const QString &apkPath, bool toSd, bool reinstall)
{
    QStringList arguments{QStringLiteral("install")};
    if (toSd)
        arguments << QStringLiteral("-s");
    if (reinstall)
        arguments << QStringLiteral("-r");
    // Absolute, so that no file name can read as an option.
    arguments << QFileInfo(apkPath).absoluteFilePath();
    return adbCommand(arguments);
}

ThreadInstall::Outcome ThreadInstall::classify(const QString &output)
{
    const QString text = output.toLower();
    if (text.contains(QLatin1String("install_failed_already_exists")))
        return Outcome::AlreadyExists;
    if (text.contains(QLatin1String("success")))
        return Outcome::Success;
    if (text.contains(QLatin1String("install_failed_insufficient_storage"))
        || text.contains(QLatin1String("failed to copy")))
        return Outcome::StorageFull;
    return Outcome::Failed;
}

void ThreadInstall::cancelInstall(App app)
{
    QMutexLocker lock(&m_mutex);
    const qsizetype removed = m_queue.removeAll(app);
    if (removed == 0)
        m_cancelled.append(app);
}

bool ThreadInstall::takeCancelled(const App &app)
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled.removeOne(app);
}

bool ThreadInstall::isCancelled(const App &app) const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled.contains(app);
}

QString ThreadInstall::runCancellable(const ToolCommand &command, const App &app, bool *cancelledRun)
{
    *cancelledRun = false;
    qDebug().noquote() << "install:" << command.text();
    const QString output = ToolRunner::cancellable(command, [&] {
        if (!Phone::instance().isConnected() || isStopped())
            return true;
        if (takeCancelled(app)) {
            *cancelledRun = true;
            return true;
        }
        return false;
    });
    qDebug().noquote() << "install output:" << output;
    m_lastOutput = output;
    return output;
}

ThreadInstall::Attempt ThreadInstall::install(const App &app, bool toSd)
{
    if (isStopped())
        return Attempt::Failed;
    bool cancelledRun = false;
    QString output = runCancellable(installCommand(app.fileName, toSd, false), app, &cancelledRun);
    if (cancelledRun)
        return Attempt::Cancelled;
    Outcome outcome = classify(output);
    if (outcome == Outcome::AlreadyExists) {
        output = runCancellable(installCommand(app.fileName, toSd, true), app, &cancelledRun);
        if (cancelledRun)
            return Attempt::Cancelled;
        outcome = classify(output);
    }
    switch (outcome) {
    case Outcome::Success:
        return Attempt::Succeeded;
    case Outcome::StorageFull:
        return Attempt::StorageFull;
    default:
        return Attempt::Failed;
    }
}

void ThreadInstall::installOne(const App &app)
{
    emit prvInstall(app, 0);
    if (!QFileInfo(app.fileName).isFile()) {
        qWarning().noquote() << "install: no such file" << app.fileName;
        emit installFailedReason(app, QString());
        emit installed(false, false, app);
        return;
    }
    const bool toSd = !m_settings->installApk;
    Attempt result = install(app, toSd);
    // Another location helps with any failure but a full phone; a cancelled
    // install is never tried again.
    if (result == Attempt::Failed && Phone::instance().isConnected() && !isStopped())
        result = install(app, !toSd);
    const bool storageFull = result == Attempt::StorageFull;
    if (result == Attempt::Succeeded) {
        if (!isCancelled(app))
            emit installed(true, false, app);
        return;
    }
    emit installFailedReason(app, m_lastOutput);
    emit installed(false, storageFull, app);
}

void ThreadInstall::run()
{
    // The queue is done once it is empty, also when the phone went during its
    // last install; only records left behind by a lost phone go unreported.
    while (pendingCount() > 0) {
        if (!Phone::instance().isConnected()) {
            QMutexLocker lock(&m_mutex);
            m_queue.clear();
            return;
        }
        installOne(takeFirst());
    }
    emit installedAll();
}
