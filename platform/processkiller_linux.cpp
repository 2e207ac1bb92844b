/*
 * Lists processes by reading /proc, one numeric folder per process, taking the executable path
 * from the exe link and the arguments from cmdline. killProcessByName walks that list, matches the
 * executable's lower-cased file name and ends the first accepted match with SIGKILL. A process
 * whose exe link cannot be read gets an empty path and is never matched.
 */
#include "platform/processkiller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>

namespace ProcessKiller {

namespace {

// Splits NUL-separated /proc text; empty pieces are dropped, so an empty argument or the trailing
// NUL leaves no entry.
QStringList splitNulls(const QByteArray &bytes)
{
    QStringList parts;
    for (const QByteArray &part : bytes.split('\0')) {
        if (!part.isEmpty())
            parts << QString::fromLocal8Bit(part);
    }
    return parts;
}

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

QList<RunningProcess> runningProcesses()
{
    QList<RunningProcess> processes;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        RunningProcess process;
        process.pid = pid;
        process.imagePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // A replaced executable reads "<path> (deleted)"; its name is still the path's.
        process.imagePath.remove(QLatin1String(" (deleted)"));
        process.arguments = splitNulls(readProcFile(pid, "cmdline"));
        processes << process;
    }
    return processes;
}

QStringList processEnvironment(qint64 pid)
{
    return splitNulls(readProcFile(pid, "environ"));
}

bool terminateProcess(qint64 pid)
{
    // A pid of zero or below is refused, since kill would then signal a whole process group.
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

QString imageName(const QString &imagePath)
{
    return QFileInfo(imagePath).fileName().toLower();
}

bool killProcessByName(const QString &name, const std::function<bool(const RunningProcess &)> &accept)
{
    const QString wanted = name.toLower();
    for (const RunningProcess &process : runningProcesses()) {
        // Whole file names are compared: wanted adb ends /usr/bin/adb but never /usr/bin/adbd.
        // When a kill is refused, the search goes on to the next match.
        if (process.imagePath.isEmpty() || imageName(process.imagePath) != wanted)
            continue;
        if (accept && !accept(process))
            continue;
        if (terminateProcess(process.pid)) {
            qDebug().noquote() << "killed process" << process.pid << process.arguments.join(QLatin1Char(' '));
            return true;
        }
        qWarning().noquote() << "could not end process" << process.pid << process.imagePath;
    }
    return false;
}

} // namespace ProcessKiller
