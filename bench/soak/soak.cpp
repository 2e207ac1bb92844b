// Soak run: drives the program's phone tracking, screenshot, app scan,
// install and uninstall workers against the real adb server and a simulated
// phone for many rounds, then checks that nothing was lost, doubled or left
// behind and that memory settled. Bounded in rounds and in time; not in CI.
//
//   soak_lumbra [--scale F] [--max-seconds S]
#include "apps/threadapps.h"
#include "apps/threadinstall.h"
#include "apps/threaduninstall.h"
#include "device/phone.h"
#include "device/threadscreenshot.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Run-wide deadline read by waitUntil. A default QDeadlineTimer never expires, and main replaces
// it with the --max-seconds limit.
QDeadlineTimer overall;

// Linux only. From a line such as "VmRSS:   123456 kB", mid(6) and trimmed give "123456 kB", and
// its first word gives 123456. Returns -1 if the file cannot be opened or has no such line.
qint64 rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// /proc/self/task holds one directory per thread of this process.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// adb processes (servers and clients) that belong to this run's port.
int adbProcesses(quint16 port)
{
    // Only numeric /proc entries are processes. A process counts if its first argument ends in
    // "adb" and the port shows up as a bare argument, as "tcp:PORT", or in its environment.
    int count = 0;
    const QByteArray portText = QByteArray::number(port);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmd.readAll().split('\0');
        if (args.isEmpty() || !args.first().endsWith("adb"))
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        const QByteArray environ = env.open(QIODevice::ReadOnly) ? env.readAll() : QByteArray();
        // The environment match ends with the NUL separator, so port 5037 does not also match
        // 50370. Processes whose files cannot be read are skipped.
        if (args.contains(portText) || args.contains("tcp:" + portText)
            || environ.contains("ANDROID_ADB_SERVER_PORT=" + portText + '\0'))
            ++count;
    }
    return count;
}

// Runs the event loop until done() holds or limitMs pass (or the run's time is up).
bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    // done is checked before either deadline, so a condition that already holds returns true even
    // after time is up. Each pass handles events for up to 20 ms, then sleeps 5 ms.
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired() || overall.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Counts failures for the final verdict. Each one is printed and flushed at once, so it shows even
// if the run is cut short.
struct Figures
{
    int failures = 0;
    void fail(const char *what)
    {
        ++failures;
        std::printf("FAILED: %s\n", what);
        std::fflush(stdout);
    }
};

// Rounds to the nearest whole count and never goes below 1: 20 × 0.33 gives 6.6 + 0.5, which is 7,
// and a scale of 0 gives 1.
int scaled(int count, double scale)
{
    return qMax(1, int(count * scale + 0.5));
}

} // namespace
int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("qmx"));
    app.setApplicationName(QStringLiteral("lumbra"));

    double scale = 1.0;
    int maxSeconds = 1800;
    const QStringList args = app.arguments();
    // Stops one argument early, so every flag has a value after it. A flag at the very end is
    // ignored. A value that does not parse reads as 0, which gives one round or a deadline already
    // past.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--scale"))
            scale = args.at(i + 1).toDouble();
        else if (args.at(i) == QLatin1String("--max-seconds"))
            maxSeconds = args.at(i + 1).toInt();
    }
    // Set only after parsing, so the time limit starts counting here.
    overall = QDeadlineTimer(qint64(maxSeconds) * 1000);
    // The work is spread over rounds, each doing a share of every kind, so
    // that "after the first round" is a state in which every path has run once.
    const int rounds = scaled(20, scale);
    // Only the number of rounds follows --scale. The work inside each round is fixed.
    const int cyclesPerRound = 10, shotsPerRound = 5;
    std::printf("soak: %d rounds of %d unplug/plug cycles, 1 adb server kill, %d screenshots, "
                "1 install and uninstall, and an app scan every second round; at most %d s\n",
                rounds, cyclesPerRound, shotsPerRound, maxSeconds);

    Figures fig;
    QElapsedTimer clock;
    clock.start();
    // Taken before the adb server, the simulator and the tracking start, so any of their threads
    // still alive at the end count as left over.
    const int threadsAtStart = threadCount();

    // Held in unique_ptr so both can be destroyed at the end before the leftover processes are
    // counted.
    auto adb = std::make_unique<AdbServer>();
    auto sim = std::make_unique<SimPhone>();
    if (!adb->isRunning() || !sim->isRunning() || !sim->waitAttached()) {
        std::printf("FAILED: the adb server or the simulated phone did not start\n");
        // 2 marks a setup that never started, apart from 1 for a soak that ran and failed.
        return 2;
    }
    const quint16 port = adb->port();
    const QString serial = sim->serial();
    Phone &phone = Phone::instance();
    phone.startConnect();
    // Connected means status DEVICE for this simulator's serial, not just any device.
    auto connected = [&phone, serial] { return phone.status() == DEVICE && phone.serialNumber() == serial; };
    // Recorded, but the run goes on.
    if (!waitUntil(connected, 60000))
        fig.fail("first connection");

    // A few apps in each place the scan looks.
    ApkBuilder builder;
    // i % 3 puts two of the six apps in each place.
    const QStringList places{QStringLiteral("system"), QStringLiteral("internal"), QStringLiteral("asec")};
    for (int i = 0; i < 6; ++i) {
        const QString path = builder.build({QStringLiteral("com.soak.listed%1").arg(i), QStringLiteral("Listed %1").arg(i),
                                            1, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)});
        if (path.isEmpty() || sim->addApp(path, places.at(i % places.size())).isEmpty())
            fig.fail("apps for the scan");
    }

    // One tally per kind of work: successes, failures and time spent.
    struct Tally
    {
        int done = 0;
        int failed = 0;
        qint64 ms = 0;
    };
    Tally cycles, kills, shots, scans, installs, uninstalls;
    QList<int> appsPerScan;
    // Reports per package name. Every package should appear exactly once in each hash.
    QHash<QString, int> installReports, uninstallReports;
    QList<qint64> rssPerRound;

    ThreadScreenshot shot;
    int shotsGood = 0, shotsFailed = 0;
    // The screenshot loop compares the sum of these two counters with its value before each start.
    QObject::connect(&shot, &ThreadScreenshot::gotScreenshot, [&] { ++shotsGood; });
    QObject::connect(&shot, &ThreadScreenshot::failed, [&] { ++shotsFailed; });

    bool broken = false;
    // Ends on the last round, on a broken step, or when the run's time is up.
    for (int round = 0; round < rounds && !broken && !overall.hasExpired(); ++round) {
        QElapsedTimer t;

        t.start();
        for (int i = 0; i < cyclesPerRound && !broken; ++i) {
            sim->unplug();
            const bool gone = waitUntil([&] { return phone.status() == NO_DEVICE; }, 30000);
            sim->replug();
            // If the phone never went away, back is false without waiting for a reconnection.
            const bool back = gone && waitUntil(connected, 30000);
            back ? ++cycles.done : ++cycles.failed;
            broken = !back;
        }
        cycles.ms += t.elapsed();
        if (broken) {
            fig.fail("an unplug or plug was not seen");
            // Leaves the round loop before this round's memory sample, so the round does not count
            // as done.
            break;
        }

        t.restart();
        {
            QProcess kill;
            // Kills only the server on this run's port, using the adb found on PATH.
            kill.start(QStringLiteral("adb"), {QStringLiteral("-P"), QString::number(port), QStringLiteral("kill-server")});
            kill.waitForFinished(10000);
            // The status has to leave DEVICE first, so the later connected state is a real
            // reconnection and not the old one.
            const bool lost = waitUntil([&] { return phone.status() != DEVICE; }, 30000);
            const bool back = lost && waitUntil(connected, 60000);
            back ? ++kills.done : ++kills.failed;
            if (!back) {
                fig.fail("no reconnection after an adb server kill");
                break;
            }
        }
        kills.ms += t.elapsed();

        t.restart();
        for (int i = 0; i < shotsPerRound; ++i) {
            // Set before each shot because the handle can change after the reconnections above.
            shot.setPhone(phone.handle());
            const int before = shotsGood + shotsFailed;
            shot.start();
            // Waits for a new signal and for the thread to finish, so the next start never
            // overlaps a running shot.
            if (!waitUntil([&] { return shotsGood + shotsFailed > before && shot.isFinished(); }, 30000)) {
                fig.fail("a screenshot did not end");
                // The rest of this round still runs. broken only stops the outer loop afterwards.
                broken = true;
                break;
            }
        }
        shots.ms += t.elapsed();

        // Scans on even rounds only: with 20 rounds, rounds 0, 2 … 18 give 10 scans.
        if (round % 2 == 0) {
            t.restart();
            ThreadApps scanner;
            int found = 0;
            bool all = false;
            // qOverload picks the gotApp signal that carries an App.
            QObject::connect(&scanner, qOverload<App>(&ThreadApps::gotApp), [&] { ++found; });
            QObject::connect(&scanner, &ThreadApps::gotAllApps, [&] { all = true; });
            scanner.start(phone.handle());
            if (waitUntil([&] { return all && scanner.isFinished(); }, 120000)) {
                ++scans.done;
                appsPerScan << found;
            } else {
                ++scans.failed;
                fig.fail("an app scan did not end");
                // Stopped and waited for before the scanner is destroyed at the end of this block.
                scanner.stop();
                scanner.wait(30000);
            }
            scans.ms += t.elapsed();
        }

        t.restart();
        // A new package name each round, so each hash should end with one entry per round done.
        const QString package = QStringLiteral("com.soak.app%1").arg(round);
        const QString path = builder.build({package, QStringLiteral("Soak %1").arg(round), 1, QStringLiteral("1.0"),
                                            ApkBuilder::png(8, 8, Qt::green)});
        App record;
        record.appName = QStringLiteral("Soak %1").arg(round);
        record.version = QStringLiteral("1.0");
        record.fileName = path;
        record.apkFile = path;
        {
            ThreadInstall worker;
            bool all = false;
            // Counts every report for this package. Only the first flag is used.
            QObject::connect(&worker, &ThreadInstall::installed, [&](bool ok, bool, App) {
                ++installReports[package];
                ok ? ++installs.done : ++installs.failed;
            });
            QObject::connect(&worker, &ThreadInstall::installedAll, [&] { all = true; });
            worker.addApp(record);
            worker.start(phone.handle());
            // The block ends here, so the install worker is destroyed before the uninstall starts.
            if (!waitUntil([&] { return all && worker.isFinished(); }, 120000))
                fig.fail("an install did not end");
        }
        {
            ThreadUninstall worker;
            bool all = false;
            QObject::connect(&worker, &ThreadUninstall::uninstalled, [&](bool ok, QString) {
                ++uninstallReports[package];
                ok ? ++uninstalls.done : ++uninstalls.failed;
            });
            QObject::connect(&worker, &ThreadUninstall::uninstalledAll, [&] { all = true; });
            App target;
            target.packageName = package;
            worker.addApp(target);
            worker.start(phone.handle());
            if (!waitUntil([&] { return all && worker.isFinished(); }, 120000))
                fig.fail("an uninstall did not end");
        }
        // This time covers both the install and the uninstall.
        installs.ms += t.elapsed();
        // Runs pending deferred deletions so the memory sample does not include objects already
        // given up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // One sample per round that reaches this point, so its size is the number of rounds done.
        rssPerRound << rssKiB();
    }
    // Late duplicates would arrive queued: give them the chance.
    waitUntil([] { return false; }, 500);

    std::printf("unplug/plug cycles: %d done, %d failed, %.1f s\n", cycles.done, cycles.failed, cycles.ms / 1000.0);
    std::printf("adb server kills:   %d recovered, %d not, %.1f s\n", kills.done, kills.failed, kills.ms / 1000.0);
    std::printf("screenshots:        %d taken, %d failed, %.1f s\n", shotsGood, shotsFailed, shots.ms / 1000.0);
    QStringList perScan;
    for (int n : appsPerScan)
        perScan << QString::number(n);
    std::printf("app scans:          %d done, %d failed, %.1f s, apps found per scan: %s\n", scans.done,
                scans.failed, scans.ms / 1000.0, qPrintable(perScan.join(QLatin1Char(' '))));
    int notOnce = 0;
    // A package enters a hash only when it is reported, so n != 1 here means duplicates. Missing
    // reports show in the size checks below.
    for (int n : installReports)
        notOnce += n != 1;
    for (int n : uninstallReports)
        notOnce += n != 1;
    const int roundsDone = int(rssPerRound.size());
    std::printf("installs:           %d succeeded, %d failed; uninstalls: %d succeeded, %d failed; "
                "apps not reported exactly once: %d; %.1f s\n",
                installs.done, installs.failed, uninstalls.done, uninstalls.failed, notOnce, installs.ms / 1000.0);
    // Each round done should give exactly shotsPerRound shots: 20 rounds give 100.
    if (shotsFailed > 0 || shotsGood != roundsDone * shotsPerRound)
        fig.fail("not every screenshot arrived");
    // Every scan must find as many apps as the first one did.
    if (!appsPerScan.isEmpty() && appsPerScan.count(appsPerScan.first()) != appsPerScan.size())
        fig.fail("scans found different numbers of apps");
    // Each round done needs one successful install and one successful uninstall of its own
    // package.
    if (installs.done != roundsDone || uninstalls.done != roundsDone || notOnce != 0
        || installReports.size() != roundsDone || uninstallReports.size() != roundsDone)
        fig.fail("installs and uninstalls");

    // After the last round and its server kill, the phone must again show as connected.
    const bool shown = waitUntil(connected, 30000);
    std::printf("phone at the end:   status %d, serial %s (expected %s)\n", int(phone.status()),
                qPrintable(phone.serialNumber()), qPrintable(serial));
    if (!shown)
        fig.fail("the phone is not shown as connected");

    QStringList rssText;
    for (qint64 kib : rssPerRound)
        rssText << QString::number(kib / 1024.0, 'f', 1);
    std::printf("RSS per round (MiB): %s\n", qPrintable(rssText.join(QLatin1Char(' '))));
    // At least two samples are needed, since growth is measured against the first round.
    if (roundsDone >= 2) {
        const qint64 first = rssPerRound.first(), last = rssPerRound.last();
        // Example: 100000 KiB after the first round and 108000 KiB after the last gives +8%, which
        // is within the goal. A drop of 12% fails too, because of qAbs.
        const double growth = double(last - first) / first;
        std::printf("RSS after the first round %lld KiB, after the last %lld KiB: %+.1f%% (goal within 10%%)\n",
                    first, last, growth * 100);
        if (qAbs(growth) > 0.10)
            fig.fail("memory grew by more than 10%");
    }

    // Stop the tracking: no thread of ours and no adb process of this port left.
    phone.stopConnect();
    // Tracking stops first, then the simulator and the server are destroyed, before anything is
    // counted as left over.
    sim.reset();
    adb.reset();
    // The wait's result is ignored. The counts taken next decide.
    waitUntil([&] { return threadCount() <= threadsAtStart && adbProcesses(port) == 0; }, 15000);
    const int threadsLeft = threadCount() - threadsAtStart;
    const int adbLeft = adbProcesses(port);
    // qMax hides a negative count when fewer threads are alive than at the start.
    std::printf("left over:          %d threads, %d adb processes\n", qMax(0, threadsLeft), adbLeft);
    if (threadsLeft > 0)
        fig.fail("threads left over");
    if (adbLeft > 0)
        fig.fail("adb processes left over");

    std::printf("soak %s in %.1f s (%d of %d rounds)%s\n", fig.failures == 0 ? "passed" : "FAILED",
                clock.elapsed() / 1000.0, roundsDone, rounds, overall.hasExpired() ? ", time limit reached" : "");
    // Hitting the time limit before all rounds finish also returns 1.
    return fig.failures == 0 && roundsDone == rounds ? 0 : 1;
}
