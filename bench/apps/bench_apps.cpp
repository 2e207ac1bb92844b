// Speed of the app scanner and the install worker against the real adb server
// and the simulated phone:
//  - a scan of a phone with 500 APKs that are all in the app cache, until gotAllApps;
//  - the install worker against a bare "adb install" of the same APK, measured
//    in the same run (ratio; goal at most 1.1).
#include "apps/appsettings.h"
#include "apps/applisting.h"
#include "apps/threadapps.h"
#include "apps/threadinstall.h"
#include "device/busybox.h"
#include "device/phone.h"
#include "device/toolrunner.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <algorithm>
#include <cstdio>

namespace {

// The cached scan depends on exactly this many files. prepareCachedPhone fails unless that many
// listing lines parse and are saved, and the scan verdict checks the gotApp count against this
// figure.
constexpr int cachedApps = 500;
// With seven rounds, median() picks index 7/2 = 3 of the sorted times, which is the fourth fastest
// run on each side.
constexpr int installRounds = 7;

// The cached scan's goal: "well under a second".
constexpr double cachedScanGoalMs = 500;
// The worker passes when its median is at most 1.10 times the bare median; for example, a bare
// 2000 ms allows the worker up to 2200 ms.
constexpr double installRatioGoal = 1.10;

// Prints a measurement with whether its goal was met; returns that.
bool verdict(const char *what, double value, bool met, const char *goal)
{
    std::printf("%-44s %8.2f   %s (%s)\n", what, value, met ? "met" : "MISSED", goal);
    return met;
}

// median() sorts its own copy and takes the element at size/2. For an even count that is the upper
// of the two middle values, and an empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

PhoneHandle handleOf(SimPhone &phone)
{
    return PhoneHandle{phone.serial(), QString()};
}

// 500 listed APKs whose cache entries match the phone's listing.
bool prepareCachedPhone(SimPhone &phone)
{
    for (int i = 0; i < cachedApps; ++i) {
        // Each file gets its own size, 1000 + i bytes, and a name ending in "-1.apk". That suffix
        // is what the cache entries strip off below.
        if (!phone.putFile(QStringLiteral("/data/app/com.bench.app%1-1.apk").arg(i), QByteArray(1000 + i, 'x')))
            return false;
    }
    // Source 1's shell text runs through busybox on the phone. Each cache entry therefore starts
    // from a line that AppListing::parseLine accepted, with the file data it filled in.
    const ListingSource data = AppListing::sources(QString()).at(1);
    const QString listing = ToolRunner::collect(busyboxCommand(handleOf(phone), data.shellText), 60000);
    int saved = 0;
    for (const QString &line : ToolRunner::splitLines(listing)) {
        App app;
        if (!AppListing::parseLine(line, data, app))
            continue;
        // chopped(6) drops the last six characters, which are the "-1.apk" the files were named
        // with.
        app.packageName = app.fileName.chopped(6); // "-1.apk"
        app.appName = QStringLiteral("Bench ") + app.packageName;
        app.version = QStringLiteral("1.0");
        AppSettings::instance().saveApp(app, QByteArray("icon bytes"));
        ++saved;
    }
    // A line that fails to parse leaves saved short, so a listing that lost or garbled an entry
    // fails the preparation instead of timing a partial scan.
    return saved == cachedApps;
}

bool benchCachedScan(SimPhone &phone)
{
    if (!prepareCachedPhone(phone)) {
        std::printf("cached scan: could not prepare the phone (MISSED)\n");
        return false;
    }
    QList<double> times;
    int reported = 0;
    // There are three scans, each with a fresh ThreadApps. The median of three is the middle time,
    // and reported keeps only the last round's gotApp count.
    for (int round = 0; round < 3; ++round) {
        ThreadApps scanner;
        QSignalSpy got(&scanner, qOverload<App>(&ThreadApps::gotApp));
        QSignalSpy all(&scanner, &ThreadApps::gotAllApps);
        QElapsedTimer clock;
        clock.start();
        scanner.start(handleOf(phone));
        // A false from wait() fails only if the spy also holds nothing, which covers a gotAllApps
        // that arrived before wait() began.
        if (!all.wait(120000) && all.isEmpty()) {
            std::printf("cached scan: no gotAllApps (MISSED)\n");
            return false;
        }
        // The clock stops at gotAllApps, before scanner.wait(), so the thread's finishing work is
        // not counted.
        times << clock.nsecsElapsed() / 1e6;
        scanner.wait();
        reported = int(got.size());
    }
    std::printf("cached scan: %d apps reported, median %.1f ms until gotAllApps\n", reported, median(times));
    bool met = verdict("cached scan: apps reported", reported, reported == cachedApps, "goal = 500");
    met = verdict("cached scan: median ms until gotAllApps", median(times), median(times) < cachedScanGoalMs,
                  "goal < 500 ms, well under a second") && met;
    return met;
}

// Times a plain "adb install" of the same APK. The time is taken before the output is checked, and
// -1 is returned unless the output contains "Success".
double bareInstall(const PhoneHandle &phone, const QString &apk)
{
    QElapsedTimer clock;
    clock.start();
    const QString output = ToolRunner::merged(adbCommand(phone, {QStringLiteral("install"), apk}), 120000);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!output.contains(QLatin1String("Success")))
        std::printf("bare install failed: %s\n", qPrintable(output.trimmed()));
    return output.contains(QLatin1String("Success")) ? ms : -1;
}

// Times from addApp until installedAll, leaving out the thread's wait. The result is -1 unless
// exactly one installed signal came and its first argument is true.
double workerInstall(const PhoneHandle &phone, const App &app)
{
    ThreadInstall worker;
    QSignalSpy all(&worker, &ThreadInstall::installedAll);
    QSignalSpy done(&worker, &ThreadInstall::installed);
    QElapsedTimer clock;
    clock.start();
    worker.addApp(app);
    worker.start(phone);
    if (!all.wait(120000) && all.isEmpty())
        return -1;
    const double ms = clock.nsecsElapsed() / 1e6;
    worker.wait();
    return (done.size() == 1 && done.at(0).at(0).toBool()) ? ms : -1;
}

void removeApp(const ToolCommand &uninstall)
{
    const QString output = ToolRunner::merged(uninstall, 60000);
    if (!output.contains(QLatin1String("Success")))
        std::printf("uninstall between rounds failed: %s\n", qPrintable(output.trimmed()));
}

bool benchInstall(const PhoneHandle &phone)
{
    ApkBuilder builder;
    const QString apk = builder.build({QStringLiteral("com.bench.install"), QStringLiteral("Bench Install"), 1,
                                       QStringLiteral("1.0"), ApkBuilder::png(48, 48, Qt::darkBlue)});
    if (apk.isEmpty()) {
        std::printf("install: %s (MISSED)\n", qPrintable(builder.error()));
        return false;
    }
    App app;
    app.appName = QStringLiteral("Bench Install");
    app.version = QStringLiteral("1.0");
    app.fileName = apk;
    const ToolCommand uninstall = adbCommand(phone, {QStringLiteral("uninstall"), QStringLiteral("com.bench.install")});
    QList<double> bare, worker;
    // Every install, bare or worker, is followed by an uninstall, so each one starts on a phone
    // without the package. Bare always goes first within a round.
    for (int round = 0; round < installRounds; ++round) {
        bare << bareInstall(phone, apk);
        removeApp(uninstall);
        worker << workerInstall(phone, app);
        removeApp(uninstall);
    }
    // A failed run is stored as -1, so any single failure fails the comparison. The counts of
    // failures per side are printed.
    if (bare.contains(-1) || worker.contains(-1)) {
        std::printf("install: a run did not succeed (bare %s, worker %s) (MISSED)\n",
                    qPrintable(QString::number(bare.count(-1))), qPrintable(QString::number(worker.count(-1))));
        return false;
    }
    const double b = median(bare), w = median(worker);
    std::printf("install: bare adb install median %.1f ms, install worker median %.1f ms\n", b, w);
    // When the bare median is 0, the printed ratio is 0 and the goal counts as missed.
    return verdict("ratio install worker / bare adb install", b > 0 ? w / b : 0.0,
                   b > 0 && w <= installRatioGoal * b, "goal <= 1.10");
}

} // namespace

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    QApplication application(argc, argv);
    application.setOrganizationName(QStringLiteral("qmx"));
    application.setApplicationName(QStringLiteral("lumbra"));

    AdbServer adb;
    if (!adb.isRunning()) {
        std::printf("adb server did not start\n");
        return 1;
    }
    SimPhone phone;
    if (!phone.isRunning() || !phone.waitAttached()) {
        std::printf("simulated phone did not attach\n");
        return 1;
    }
    phone.config({{QStringLiteral("system_busybox"), true}});
    // The Phone singleton is told a device with this serial is connected before the scanner and
    // worker run.
    Phone::instance().slotConnectionChanged(DEVICE, phone.serial());

    bool met = benchCachedScan(phone);
    // benchInstall stands left of && so it runs even when the scan has already failed.
    met = benchInstall(handleOf(phone)) && met;
    return met ? 0 : 1;
}
