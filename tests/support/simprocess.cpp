/*
 * Launches and ends the Python simulators under sim/. startSimulator() sets up the process through
 * endWithTest() and runs python3 on the script below the source folder. It then blocks until the
 * simulator's first line of output arrives, the deadline passes or the process exits. endProcess()
 * asks a running simulator to terminate and kills it when it does not.
 */
#include "simprocess.h"

#include "platform/childprocess.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace lumbra::test {

namespace {

QString pythonProgram()
{
    // When python3 is not on PATH, the usual absolute path is tried.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/python3") : found;
}

QString sourceDir()
{
    // The environment variable overrides the source folder fixed at build time.
    const QByteArray fromEnv = qgetenv("LUMBRA_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(LUMBRA_SOURCE_DIR) : QString::fromLocal8Bit(fromEnv);
}

} // namespace

void endWithTest(QProcess &process)
{
    // The modifier runs in the child before exec, so the kernel sends the simulator SIGKILL once
    // its parent dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // A peer that inherited the web engine's sockets would keep its helper
    // processes, and with them the test's output, alive after the test.
    ChildProcess::inheritStandardChannelsOnly(process);
}

QByteArray startSimulator(QProcess &process, const QString &script, const QStringList &arguments, int timeoutMs)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithTest(process);
    process.start(pythonProgram(), QStringList{sourceDir() + QStringLiteral("/sim/") + script} + arguments);
    if (!process.waitForStarted(5000)) {
        qWarning() << "simulator" << script << "did not start:" << process.errorString();
        return QByteArray();
    }
    const QDeadlineTimer deadline(timeoutMs);
    // Each wait is capped by the remaining time, and the loop also stops when the simulator exits
    // before writing a line.
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return process.readLine().trimmed();
}

void endProcess(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // After the kill the process gets two more seconds to finish, and the result is not
        // checked.
        process.waitForFinished(2000);
    }
}

} // namespace lumbra::test
