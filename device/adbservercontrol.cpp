/*
 * Finds and ends adb server processes that serve a given port, and starts or stops the server
 * through tool commands. servedPort and isServerCommand read a process's command line, and
 * clearStale joins them into the filter it passes to ProcessKiller::killProcessByName, which it
 * calls over and over for each executable name. start polls until the server answers, checking a
 * shared atomic stop flag between tries, then runs remount; stop sends kill-server.
 */
#include "device/adbservercontrol.h"

#include "app/paths.h"
#include "device/toolcommands.h"
#include "device/toolrunner.h"
#include "platform/processkiller.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QSet>
#include <QThread>

namespace {

quint16 portOf(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Zero and anything from 65536 up come out as 0, the same as text that is not a number: "5037"
    // gives 5037, "70000" gives 0.
    return (ok && port > 0 && port < 65536) ? quint16(port) : 0;
}

// "tcp:5037", "tcp:localhost:5037" -> 5037
quint16 portOfSocketAddress(const QString &socketText)
{
    if (!socketText.startsWith(QLatin1String("tcp:")))
        return 0;
    // The last colon-separated part is taken, so "tcp:5037" and "tcp:localhost:5037" both reach
    // portOf as "5037"; any non-tcp address gives 0.
    return portOf(socketText.section(QLatin1Char(':'), -1));
}

// Sleeps one second in short slices so that a stop request ends it early.
void pause(const std::atomic<bool> &stopRequested)
{
    // At most twenty 50 ms sleeps, so a stop is seen within about 50 ms.
    QDeadlineTimer second(1000);
    while (!second.hasExpired() && !stopRequested)
        QThread::msleep(50);
}

} // namespace

quint16 AdbServerControl::servedPort(const QStringList &arguments, const QStringList &environment)
{
    // Index 0, the program path, is skipped. The first -L or -P decides, written either joined
    // ("-P5038") or as two words ("-P 5038"), and the command line wins over the environment.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        const QString next = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
        if (arg == QLatin1String("-L"))
            return portOfSocketAddress(next);
        if (arg.startsWith(QLatin1String("-L")))
            return portOfSocketAddress(arg.mid(2));
        if (arg == QLatin1String("-P"))
            return portOf(next);
        if (arg.startsWith(QLatin1String("-P")))
            return portOf(arg.mid(2));
    }
    for (const QString &entry : environment) {
        if (entry.startsWith(QLatin1String("ANDROID_ADB_SERVER_PORT=")))
            return portOf(entry.section(QLatin1Char('='), 1));
    }
    return 5037;
}

bool AdbServerControl::isServerCommand(const QStringList &arguments)
{
    // The value after these options is skipped so that it is never taken for a command word: in
    // "adb -s server devices", "server" is skipped and "devices" is no server word, so the answer
    // is false.
    static const QStringList optionsWithValue{QStringLiteral("-s"), QStringLiteral("-t"), QStringLiteral("-H"),
                                              QStringLiteral("-P"), QStringLiteral("-L")};
    static const QStringList serverWords{QStringLiteral("server"), QStringLiteral("fork-server"),
                                         QStringLiteral("nodaemon"), QStringLiteral("start-server")};
    for (int i = 1; i < arguments.size(); ++i) {
        if (optionsWithValue.contains(arguments.at(i)))
            ++i;
        else if (serverWords.contains(arguments.at(i)))
            return true;
    }
    return false;
}

int AdbServerControl::clearStale(quint16 port)
{
    // A killed process stays listed for a moment while it exits: never twice.
    QSet<qint64> chosen;
    // The checks run in order of cost: the process environment is read only for an unchosen pid
    // whose command line is a server's.
    const auto servesOurPort = [port, &chosen](const ProcessKiller::RunningProcess &process) {
        if (chosen.contains(process.pid) || !isServerCommand(process.arguments)
            || servedPort(process.arguments, ProcessKiller::processEnvironment(process.pid)) != port)
            return false;
        chosen.insert(process.pid);
        return true;
    };
    // Bounded: a process that outlives its kill must not hold the tracking here.
    constexpr int maxPerName = 16;
    int ended = 0;
    // Each name's loop ends when killProcessByName returns false or after 16 kills, and "tadb" is
    // cleared before "adb".
    for (const QString &name : {QStringLiteral("tadb"), QStringLiteral("adb")}) {
        for (int i = 0; i < maxPerName && ProcessKiller::killProcessByName(name, servesOurPort); ++i)
            ++ended;
    }
    return ended;
}

void AdbServerControl::start(const std::atomic<bool> &stopRequested)
{
    while (!stopRequested) {
        // The "devices attached" header appears only when a server answered; until then the call
        // is retried one second apart.
        const QString output = ToolRunner::collect(adbServerCommand({QStringLiteral("devices")}), devicesTimeoutMs);
        qDebug().noquote() << QStringLiteral("start adb ") + output;
        if (output.contains(QLatin1String("devices attached")))
            break;
        pause(stopRequested);
    }
    // No phone is known yet: adb picks the only device, and with none or
    // several it refuses, which costs nothing.
    ToolRunner::execute(toolCommand(QStringLiteral("adb"), {QStringLiteral("remount")}), remountTimeoutMs);
}

void AdbServerControl::stop()
{
    ToolRunner::execute(adbServerCommand({QStringLiteral("kill-server")}), killTimeoutMs);
}
