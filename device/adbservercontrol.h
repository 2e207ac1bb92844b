#pragma once
// Starting, stopping and clearing away the adb server of this program's port.
#include <QString>
#include <QStringList>
#include <atomic>

class AdbServerControl
{
public:
    // Ends stale adb servers ("tadb", "adb") that serve `port`. Servers of other
    // ports (other programs, tests side by side) are left alone. Returns how
    // many were ended.
    static int clearStale(quint16 port);
    // Runs " devices" (which starts a server when none runs) until its output
    // holds "devices attached", one second apart, then "remount". Returns early
    // when stopRequested is set; "remount" runs in every case.
    static void start(const std::atomic<bool> &stopRequested);
    // "kill-server".
    static void stop();

    // The port an adb process serves, from its command line ("-L tcp:<port>",
    // "-L tcp:<host>:<port>", "-P <port>"), else its environment's
    // ANDROID_ADB_SERVER_PORT, else 5037. 0 when the given value is no port.
    static quint16 servedPort(const QStringList &arguments, const QStringList &environment);
    // Whether the command line is that of an adb server (not a client command).
    static bool isServerCommand(const QStringList &arguments);

    // Time limits of the tool runs here; a limit that strikes is logged.
    static constexpr int devicesTimeoutMs = 20000;
    static constexpr int remountTimeoutMs = 20000;
    static constexpr int killTimeoutMs = 10000;
};
