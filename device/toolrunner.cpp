/*
 * Runs tools synchronously in the calling thread, each function with its own QProcess.
 * startProcess sets the channel mode, hands the process to
 * ChildProcess::inheritStandardChannelsOnly and waits up to 10 s for the start. collect and
 * standardOutput read through readCapped, which drains output while the tool runs and applies the
 * size cap, the time limit and the stop callback. execute, firstOutput and merged wait through
 * waitEnd, while lineStream and cancellable keep their own loops. AsyncToolProcess is the
 * event-driven mode and turns QProcess's two ways of ending into one finished(int).
 */
#include "device/toolrunner.h"

#include "platform/childprocess.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QRegularExpression>

namespace {

bool startProcess(QProcess &process, const ToolCommand &command, QProcess::ProcessChannelMode mode)
{
    process.setProcessChannelMode(mode);
    ChildProcess::inheritStandardChannelsOnly(process);
    process.start(command.program, command.arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(10000)) {
        qWarning() << "tool did not start:" << command.text() << process.errorString();
        return false;
    }
    return true;
}

// Waits for the end; on a time limit the process is killed and the limit logged.
bool waitEnd(QProcess &process, const ToolCommand &command, int timeoutMs)
{
    if (process.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs))
        return true;
    // A process that had already stopped when the wait failed is neither logged nor killed.
    if (process.state() != QProcess::NotRunning) {
        qWarning() << "tool run hit its time limit of" << timeoutMs << "ms:" << command.text();
        process.kill();
        process.waitForFinished(2000);
    }
    return false;
}

QString decode(const QByteArray &bytes) { return QString::fromUtf8(bytes); }

// Reads the output while the tool runs, so that a phone that never stops
// talking can neither outlast the time limit nor fill the memory. Returns
// whether the tool ended by itself within both limits.
bool readCapped(QProcess &process, const ToolCommand &command, int timeoutMs, bool standardOutputOnly,
                QByteArray *out, const std::function<bool()> &shouldStop = {})
{
    // With a stop callback the wait slices are 100 ms, so it is asked that often; without one they
    // are 1000 ms.
    const qint64 longestSlice = shouldStop ? 100 : 1000;
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    const auto take = [&] {
        *out += standardOutputOnly ? process.readAllStandardOutput() : process.readAll();
        if (standardOutputOnly)
            process.readAllStandardError();
    };
    for (;;) {
        take();
        if (out->size() > ToolRunner::collectLimitBytes) {
            qWarning() << "tool output passed" << ToolRunner::collectLimitBytes << "bytes, stopped:" << command.text();
            // Example: with the 32 MiB cap, output that reaches 33554500 bytes is cut to 33554432
            // and the tool is killed.
            out->truncate(ToolRunner::collectLimitBytes);
            process.kill();
            process.waitForFinished(2000);
            return false;
        }
        // The state is checked after reading, so output read in this pass is kept even when the
        // tool has just ended.
        if (process.state() == QProcess::NotRunning)
            return true;
        if (shouldStop && shouldStop()) {
            qDebug() << "tool run stopped:" << command.text();
            process.kill();
            process.waitForFinished(2000);
            return false;
        }
        if (deadline.hasExpired()) {
            qWarning() << "tool run hit its time limit of" << timeoutMs << "ms:" << command.text();
            process.kill();
            process.waitForFinished(2000);
            // A last read after the kill keeps what the tool wrote before it stopped.
            take();
            return false;
        }
        const int slice = deadline.isForever() ? int(longestSlice)
                                               : int(qBound(qint64(1), deadline.remainingTime(), longestSlice));
        if (!process.waitForReadyRead(slice) && process.state() != QProcess::Running)
            process.waitForFinished(slice);
    }
}

} // namespace

namespace ToolRunner {

QString collect(const ToolCommand &command, int timeoutMs, int *exitCode, const std::function<bool()> &shouldStop)
{
    if (exitCode)
        *exitCode = -1;
    QProcess process;
    if (!startProcess(process, command, QProcess::MergedChannels))
        return QString();
    QByteArray out;
    const bool ended = readCapped(process, command, timeoutMs, false, &out, shouldStop);
    // The exit code is reported only for a run that ended by itself without crashing; a kill, the
    // cap or a stop leaves -1.
    if (exitCode && ended && process.exitStatus() == QProcess::NormalExit)
        *exitCode = process.exitCode();
    return decode(out);
}

QString standardOutput(const ToolCommand &command, int timeoutMs)
{
    QProcess process;
    if (!startProcess(process, command, QProcess::SeparateChannels))
        return QString();
    QByteArray out;
    readCapped(process, command, timeoutMs, true, &out);
    return decode(out);
}

void execute(const ToolCommand &command, int timeoutMs)
{
    QProcess process;
    if (startProcess(process, command, QProcess::SeparateChannels))
        waitEnd(process, command, timeoutMs);
}

QStringList lineStream(const ToolCommand &command, int timeoutMs)
{
    QStringList lines;
    QProcess process;
    // A tool that does not start still yields a list ending in an empty entry.
    if (!startProcess(process, command, QProcess::SeparateChannels))
        return {QString()};
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        // A line is only taken whole; a piece without its line end waits for
        // the rest unless the tool has ended.
        while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
            process.waitForReadyRead(deadline.isForever() ? -1 : int(qMax<qint64>(1, deadline.remainingTime())));
        const QByteArray line = process.readLine();
        // An empty read means the tool has ended or the deadline has passed with nothing left to
        // read; a partial last line is still taken once waiting has stopped.
        if (line.isEmpty())
            break;
        lines << decode(line);
    }
    lines << QString();
    // The rest of the time limit goes to waitEnd; once the deadline has passed that is 0, so a
    // tool still running is killed at once.
    waitEnd(process, command, deadline.isForever() ? -1 : int(qMax<qint64>(0, deadline.remainingTime())));
    return lines;
}

QString firstOutput(const ToolCommand &command, int timeoutMs)
{
    QProcess process;
    if (!startProcess(process, command, QProcess::SeparateChannels))
        return QString();
    // Only one wait is made, so output arriving after the first chunk is not returned.
    process.waitForReadyRead(timeoutMs < 0 ? -1 : timeoutMs);
    const QString out = decode(process.readAllStandardOutput());
    // With no limit, the end is still waited for at most 30 s before the tool is killed.
    waitEnd(process, command, timeoutMs < 0 ? 30000 : timeoutMs);
    return out;
}

QString merged(const ToolCommand &command, int timeoutMs)
{
    QProcess process;
    if (!startProcess(process, command, QProcess::MergedChannels))
        return QString();
    waitEnd(process, command, timeoutMs);
    // Read only after the end, so this output is not capped by collectLimitBytes.
    return decode(process.readAllStandardOutput());
}

QString cancellable(const ToolCommand &command, const std::function<bool()> &shouldStop, bool *stopped)
{
    if (stopped)
        *stopped = false;
    QProcess process;
    if (!startProcess(process, command, QProcess::MergedChannels))
        return QString();
    QByteArray output;
    // Reading on every 100 ms slice drains the pipe while the tool runs.
    while (!process.waitForFinished(100)) {
        output += process.readAll();
        if (process.state() == QProcess::NotRunning)
            break;
        if (shouldStop && shouldStop()) {
            if (stopped)
                *stopped = true;
            process.terminate();
            // terminate asks the tool to end; kill follows only when it has not ended within 2 s.
            if (!process.waitForFinished(2000)) {
                process.kill();
                process.waitForFinished(2000);
            }
            break;
        }
    }
    output += process.readAll();
    return decode(output);
}

bool detached(const ToolCommand &command)
{
    return QProcess::startDetached(command.program, command.arguments);
}

QStringList splitLines(const QString &output)
{
    // Output with "\r\n" line ends keeps the "\r" on each line.
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList splitFields(const QString &line)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return line.split(blanks, Qt::SkipEmptyParts);
}

} // namespace ToolRunner

AsyncToolProcess::AsyncToolProcess(QObject *parent)
    : QProcess(parent)
{
    setProcessChannelMode(QProcess::MergedChannels);
    ChildProcess::inheritStandardChannelsOnly(*this);
    connect(this, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) {
                // A crash is reported as -1 instead of an exit code.
                emit finished(status == QProcess::NormalExit ? code : -1);
            });
    connect(this, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit finished(-1);
    });
}

void AsyncToolProcess::start(const ToolCommand &command)
{
    QProcess::start(command.program, command.arguments, QIODevice::ReadOnly);
}

QString AsyncToolProcess::output()
{
    return QString::fromUtf8(readAll());
}
