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

void ThreadInstall::start(const PhoneHandle &phone)
{
    if (!Phone::instance().isAttached(phone.serial) || isRunning())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_queue.isEmpty())
            return;
    }
    AppThreadBase::start(phone, QThread::InheritPriority);
}

ToolCommand ThreadInstall::installCommand(const PhoneHandle &phone, const QString &apkPath, bool toSd, bool reinstall)
{
    QStringList arguments{QStringLiteral("install")};
    if (toSd)
        arguments << QStringLiteral("-s");
    if (reinstall)
        arguments << QStringLiteral("-r");
    // Absolute, so that no file name can read as an option.
    arguments << QFileInfo(apkPath).absoluteFilePath();
    return adbCommand(phone, arguments);
}

namespace {

// The phone's answer on one line: "Failure [X]" alone (pm through the shell)
// or after adb's "adb: failed to install <path>: " (streamed installs). The
// reason is taken from the last "Failure [" so that a path holding the same
// text cannot stand in for it.
QString failureOnLine(const QString &line)
{
    const QString failure = QStringLiteral("Failure [");
    const bool atStart = line.startsWith(failure);
    const bool afterAdb = line.startsWith(QLatin1String("adb: failed to install "));
    if (!atStart && !afterAdb)
        return QString();
    const int from = afterAdb ? line.lastIndexOf(QLatin1String(": ") + failure) : 0;
    if (from < 0)
        return QString();
    const int open = line.indexOf(QLatin1Char('['), from);
    const int close = line.lastIndexOf(QLatin1Char(']'));
    if (close <= open)
        return QString();
    return line.mid(open + 1, close - open - 1);
}

} // namespace

QString ThreadInstall::failureReason(const QString &output)
{
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QString reason = failureOnLine(raw.trimmed());
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}

ThreadInstall::Outcome ThreadInstall::classify(const QString &output)
{
    bool success = false;
    bool copyFailed = false;
    bool locationRefused = false;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line == QLatin1String("Success"))
            success = true;
        // The push of the older install form ran out of room.
        if (line.startsWith(QLatin1String("adb: error: failed to copy")))
            copyFailed = true;
        // The path stands in adb's own lines: there only the end is the phone's.
        const QString refusal = QStringLiteral("Unknown option -s");
        if (line.startsWith(QLatin1String("adb: failed to install ")))
            locationRefused = locationRefused || line.endsWith(refusal);
        else if (!line.startsWith(QLatin1String("pkg:")))
            locationRefused = locationRefused || line.contains(refusal);
    }
    const QString reason = failureReason(output).toUpper();
    if (reason.contains(QLatin1String("INSTALL_FAILED_ALREADY_EXISTS")))
        return Outcome::AlreadyExists;
    if (success && reason.isEmpty())
        return Outcome::Success;
    if (reason.contains(QLatin1String("INSTALL_FAILED_INSUFFICIENT_STORAGE")) || copyFailed)
        return Outcome::StorageFull;
    if (reason.contains(QLatin1String("INSTALL_FAILED_USER_RESTRICTED"))
        || reason.contains(QLatin1String("INSTALL_FAILED_ABORTED")))
        return Outcome::UserRefused;
    if (locationRefused)
        return Outcome::LocationRefused;
    return Outcome::Failed;
}

bool ThreadInstall::cancelInstall(App app)
{
    QMutexLocker lock(&m_mutex);
    const qsizetype removed = m_queue.removeAll(app);
    if (removed == 0 && m_hasCurrent && m_current == app) {
        m_cancelled.append(app);
        return true;
    }
    return false;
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
        if (!Phone::instance().isAttached(phone().serial) || isStopped())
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
    if (toSd && m_locationRefused)
        toSd = false;
    QString output = runCancellable(installCommand(phone(), app.fileName, toSd, false), app, &cancelledRun);
    if (cancelledRun)
        return Attempt::Cancelled;
    Outcome outcome = classify(output);
    if (outcome == Outcome::LocationRefused && toSd) {
        // Today's phones know no "-s": install at the phone's own choice.
        qWarning() << "install: the phone refuses the memory card option; installing at its default location";
        m_locationRefused = true;
        toSd = false;
        output = runCancellable(installCommand(phone(), app.fileName, toSd, false), app, &cancelledRun);
        if (cancelledRun)
            return Attempt::Cancelled;
        outcome = classify(output);
    }
    if (outcome == Outcome::AlreadyExists) {
        output = runCancellable(installCommand(phone(), app.fileName, toSd, true), app, &cancelledRun);
        if (cancelledRun)
            return Attempt::Cancelled;
        outcome = classify(output);
    }
    switch (outcome) {
    case Outcome::Success:
        return Attempt::Succeeded;
    case Outcome::StorageFull:
        return Attempt::StorageFull;
    case Outcome::UserRefused:
        return Attempt::Refused;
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
    // Another location helps with any failure but a full phone or a user who
    // did not confirm on the phone; a cancelled install is never tried again.
    if (result == Attempt::Failed && Phone::instance().isAttached(phone().serial) && !isStopped())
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
    m_locationRefused = false;
    // The queue is done once it is empty, also when the phone went during its
    // last install; only records left behind by a lost phone go unreported.
    while (pendingCount() > 0) {
        if (!Phone::instance().isAttached(phone().serial)) {
            QMutexLocker lock(&m_mutex);
            m_queue.clear();
            return;
        }
        App app;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queue.isEmpty())
                break;
            app = m_queue.takeFirst();
            // A cancel left from an earlier install of the same app is not for this one.
            m_cancelled.removeAll(app);
            m_current = app;
            m_hasCurrent = true;
        }
        installOne(app);
        QMutexLocker lock(&m_mutex);
        m_hasCurrent = false;
    }
    reportDropped();
    emit installedAll();
}

void ThreadInstall::reportDropped()
{
    // After stop() the records still queued will not be installed: say so,
    // so that no view keeps them as waiting and no later start installs them.
    QList<App> dropped;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_stopped)
            return;
        dropped.swap(m_queue);
    }
    for (const App &app : std::as_const(dropped))
        emit installed(false, false, app);
}
