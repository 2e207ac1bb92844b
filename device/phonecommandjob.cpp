/*
 * Runs one adb command at a time in a child QProcess and reports its whole standard output once,
 * through finished(). That happens when the process ends, fails to start or runs past its time
 * limit. start, done and cancel share m_process: done reports only while it is set, and cancel
 * clears it first. So each run is reported at most once, and a cancelled run not at all.
 */
#include "device/phonecommandjob.h"

#include "platform/childprocess.h"

#include <QDebug>

PhoneCommandJob::PhoneCommandJob(QObject *parent)
    : QObject(parent)
{
    m_limit.setSingleShot(true);
    // The timeout reports through done with an error, so the lines printed before the limit still
    // arrive.
    connect(&m_limit, &QTimer::timeout, this, [this] {
        qWarning() << "tool run hit its time limit:" << m_commandText;
        done(QStringLiteral("time limit reached"));
    });
}

PhoneCommandJob::~PhoneCommandJob()
{
    cancel();
}

void PhoneCommandJob::cancel()
{
    m_limit.stop();
    if (!m_process)
        return;
    // m_process is cleared and the process disconnected before kill(), so the finished signal the
    // kill causes cannot reach done and report the run.
    QProcess *process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Waits up to a second for the killed process to end.
        process->waitForFinished(1000);
    }
    // Often called from the process's own signal.
    process->deleteLater();
}

void PhoneCommandJob::start(const ToolCommand &command, int timeoutMs)
{
    // A run still under way is ended without a report.
    cancel();
    m_commandText = command.text();
    auto *process = new QProcess(this);
    ChildProcess::inheritStandardChannelsOnly(*process);
    m_process = process;
    connect(process, &QProcess::finished, this, [this] { done(QString()); });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here, because then finished never comes. A crash still
        // ends with finished, which reports with an empty error.
        if (error == QProcess::FailedToStart)
            done(QStringLiteral("tool did not start: ") + m_process->errorString());
    });
    // Standard error is only logged; it is never part of the reported lines.
    connect(process, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray text = m_process->readAllStandardError().trimmed();
        if (!text.isEmpty())
            qDebug() << m_commandText << "says:" << QString::fromUtf8(text);
    });
    // The limit starts before the process, so a slow start also counts against it.
    m_limit.start(timeoutMs);
    process->start(command.program, command.arguments, QIODevice::ReadOnly);
}

void PhoneCommandJob::done(const QString &error)
{
    // Guards against a second report of the same run, such as a timeout right after finished.
    if (!m_process)
        return;
    m_limit.stop();
    const QStringList lines = splitKeepingEnds(m_process->readAllStandardOutput());
    // Output is read before cancel deletes the process, and finished is emitted after it, so a
    // receiver may start the next run at once.
    cancel();
    emit finished(lines, error);
}

QStringList PhoneCommandJob::splitKeepingEnds(const QByteArray &output)
{
    QStringList lines;
    qsizetype from = 0;
    // Each piece ends just after a '\n', and a last piece without one is kept: "a\nb" gives "a\n"
    // and "b", while empty output gives no lines.
    while (from < output.size()) {
        qsizetype end = output.indexOf('\n', from);
        end = end < 0 ? output.size() : end + 1;
        lines << QString::fromUtf8(output.mid(from, end - from));
        from = end;
    }
    return lines;
}
