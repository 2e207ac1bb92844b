#pragma once
// Listing and ending running processes by their executable's file name.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace ProcessKiller {

struct RunningProcess
{
    qint64 pid = 0;
    // The executable's full path ("" when the system does not tell).
    QString imagePath;
    // The command line, program first.
    QStringList arguments;
};

// Every running process the user may see, in the system's order, this process excluded.
QList<RunningProcess> runningProcesses();
// The process's environment ("NAME=value" entries); empty when unreadable.
QStringList processEnvironment(qint64 pid);
// Ends the process at once; whether the system accepted.
bool terminateProcess(qint64 pid);

// The executable's file name, lower-cased, as processes are matched by it.
QString imageName(const QString &imagePath);

// Ends the first process whose executable's file name is exactly imageName
// (compared lower-case) and that `accept` agrees to; returns whether one was
// ended. A name is never matched as a part of a longer name or of a folder.
bool killProcessByName(const QString &imageName,
                       const std::function<bool(const RunningProcess &)> &accept = {});

} // namespace ProcessKiller
