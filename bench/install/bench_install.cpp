// Installs on a simulated phone of today through the real adb server: a
// 200 MB APK, and a 200 MB split set (base and two splits) with a 300 MB
// expansion file, against bare "adb install" / "adb install-multiple" +
// "adb push" in the same run. Also measured while the installer works on its
// thread: how often progress reaches the GUI thread, the GUI event loop's
// latency, and the memory held above the start.
#include "device/packageinstaller.h"
#include "device/phonetraits.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

qint64 rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Processor seconds spent by this process, or by the children it waited for.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double adbSeconds(const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess adb;
    adb.setProcessChannelMode(QProcess::MergedChannels);
    adb.start(QStringLiteral("adb"), arguments);
    if (!adb.waitForFinished(900000) || adb.exitCode() != 0) {
        std::printf("adb %s failed: %s\n", qPrintable(arguments.join(' ')), adb.readAll().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

QString patternFile(const QString &path, qint64 size)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 24);
    for (qint64 at = 0; at < size; at += block.size())
        out.write(block.constData(), std::min<qint64>(block.size(), size - at));
    return path;
}

InstallPart part(const QString &path, const QString &name)
{
    InstallPart p;
    p.source.path = path;
    p.source.size = QFileInfo(path).size();
    p.name = name;
    return p;
}

struct Measure
{
    double seconds = -1;
    double transferSeconds = 0;
    int signalCount = 0;
    double maxGapMs = 0;
    double p99Ms = 0;
    qint64 peakGrowthKiB = 0;
    QString failure;
};

// The installer on a worker thread, progress queued to this (GUI) thread,
// whose event loop is timed by a 10 ms timer meanwhile.
Measure runInstaller(const PhoneHandle &phone, const PhoneTraits &traits, const InstallPlan &plan)
{
    Measure m;
    PackageInstaller installer(phone, traits);
    QThread thread;
    installer.moveToThread(&thread);
    QObject receiver;
    QElapsedTimer clock;
    QList<double> signalTimes;
    qint64 lastDone = -1;
    double transferEnd = 0;
    QObject::connect(&installer, &PackageInstaller::progress, &receiver, [&](qint64 done, qint64 total) {
        const double now = clock.nsecsElapsed() / 1e6;
        if (done > lastDone && lastDone < total)
            signalTimes << now;
        if (done >= total && transferEnd == 0)
            transferEnd = now;
        lastDone = done;
    }, Qt::QueuedConnection);
    PackageInstaller::Result result;
    bool finished = false;
    QObject::connect(&thread, &QThread::started, &installer, [&] {
        result = installer.install(plan, false, true);
        finished = true;
        thread.quit();
    });
    const qint64 before = rssKiB();
    qint64 peak = before;
    QList<double> latencies;
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer since;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        latencies << std::max(0.0, since.nsecsElapsed() / 1e6 - 10.0);
        since.restart();
        peak = std::max(peak, rssKiB());
    });
    clock.start();
    since.start();
    tick.start();
    thread.start();
    loop.exec();
    thread.wait();
    QCoreApplication::processEvents();
    m.seconds = clock.nsecsElapsed() / 1e9;
    if (!finished || result.status != PackageInstaller::Status::Installed) {
        m.failure = result.reply + result.problem;
        m.seconds = -1;
        return m;
    }
    m.signalCount = int(signalTimes.size());
    // The last byte ends the transfer; the phone's own check that follows is no transfer.
    const double end = transferEnd > 0 ? transferEnd : (signalTimes.isEmpty() ? 0 : signalTimes.last());
    m.transferSeconds = end / 1000.0;
    for (int i = 1; i < signalTimes.size(); ++i)
        m.maxGapMs = std::max(m.maxGapMs, signalTimes.at(i) - signalTimes.at(i - 1));
    std::sort(latencies.begin(), latencies.end());
    m.p99Ms = latencies.isEmpty() ? 0 : latencies.at(std::min<qsizetype>(latencies.size() - 1, qsizetype(latencies.size() * 0.99)));
    m.peakGrowthKiB = peak - before;
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    // The files and the simulated phone's storage in memory when there is
    // room: the host disk's write-back would otherwise fall on whichever side
    // runs next, and a phone's flash is no disk of this machine anyway.
    const QStorageInfo memory(QStringLiteral("/dev/shm"));
    const bool inMemory = qEnvironmentVariableIsEmpty("LUMBRA_BENCH_ON_DISK") && memory.isValid()
                          && memory.bytesAvailable() > 4LL * 1024 * 1024 * 1024;
    if (inMemory)
        qputenv("TMPDIR", "/dev/shm");
    lumbra::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    std::printf("files and the phone's storage: %s\n", inMemory ? "in memory (/dev/shm)" : qPrintable(QDir::tempPath()));

    AdbServer adb;
    SimPhone phone(SimPhone::profileArguments(QStringLiteral("modern")));
    if (!adb.isRunning() || !phone.waitAttached()) {
        std::printf("setup failed: no adb server or phone\n");
        return 2;
    }
    const PhoneHandle handle{phone.serial(), QString()};
    const QString package = QStringLiteral("com.example.bench");
    ApkBuilder builder;
    const QString single = builder.buildLarge({package, QStringLiteral("Bench"), 3, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)},
                                              QStringLiteral("single.apk"), 200LL * 1000 * 1000);
    ApkRecipe baseRecipe{package, QStringLiteral("Bench"), 3, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)};
    baseRecipe.splitRequired = true;
    const QString base = builder.buildLarge(baseRecipe, QStringLiteral("base.apk"), 180LL * 1000 * 1000);
    QStringList splits;
    for (const QString &name : {QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xxhdpi")}) {
        ApkRecipe recipe{package, QString(), 3, QStringLiteral("1.0"), QByteArray()};
        recipe.split = name;
        splits << builder.buildLarge(recipe, QStringLiteral("split_%1.apk").arg(name), 10LL * 1000 * 1000);
    }
    const QString obbName = QStringLiteral("main.3.com.example.bench.obb");
    const QString obb = patternFile(builder.folder() + QLatin1Char('/') + obbName, 300LL * 1000 * 1000);
    if (single.isEmpty() || base.isEmpty() || splits.contains(QString()) || obb.isEmpty()) {
        std::printf("setup failed: %s\n", qPrintable(builder.error()));
        return 2;
    }
    QString error;
    const PhoneTraits traits = PhoneTraits::read(handle, &error);
    if (!error.isEmpty()) {
        std::printf("setup failed: %s\n", qPrintable(error));
        return 2;
    }

    InstallPlan singlePlan;
    singlePlan.packageName = package;
    singlePlan.parts << part(single, QStringLiteral("base.apk"));
    InstallPlan setPlan;
    setPlan.packageName = package;
    setPlan.parts << part(base, QStringLiteral("base.apk")) << part(splits.at(0), QStringLiteral("split_config.arm64_v8a.apk"))
                  << part(splits.at(1), QStringLiteral("split_config.xxhdpi.apk"));
    ExpansionFile expansion;
    expansion.name = obbName;
    expansion.source.path = obb;
    expansion.source.size = QFileInfo(obb).size();
    setPlan.expansionFiles << expansion;
    const QString obbTarget = traits.externalStorage + QStringLiteral("/Android/obb/") + package + QLatin1Char('/') + obbName;

    const QStringList serial{QStringLiteral("-s"), phone.serial()};
    double adbSingle = 1e9, adbSet = 1e9;
    Measure oursSingle, oursSet;
    oursSingle.seconds = oursSet.seconds = 1e9;
    // The time of the best round; the progress, latency and memory figures
    // of the worst one.
    const auto keepBest = [](Measure *best, const Measure &m) {
        if (m.seconds < 0) {
            *best = m;
            return;
        }
        if (best->seconds < 0)
            return;
        const bool first = best->seconds >= 1e8;
        const qint64 peak = first ? m.peakGrowthKiB : std::max(best->peakGrowthKiB, m.peakGrowthKiB);
        const double gap = first ? m.maxGapMs : std::max(best->maxGapMs, m.maxGapMs);
        const double p99 = first ? m.p99Ms : std::max(best->p99Ms, m.p99Ms);
        if (m.seconds < best->seconds)
            *best = m;
        best->peakGrowthKiB = peak;
        best->maxGapMs = gap;
        best->p99Ms = p99;
    };
    struct Round
    {
        double seconds = -1;
        double cpu = 0;
    };
    const auto adbRun = [&](const QList<QStringList> &commands) {
        Round r;
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        double total = 0;
        for (const QStringList &command : commands) {
            const double s = adbSeconds(serial + command);
            if (s < 0)
                return r;
            total += s;
        }
        r.seconds = total;
        r.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        return r;
    };
    const auto oursRun = [&](const InstallPlan &plan, Measure *best, Round *r) {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const Measure m = runInstaller(handle, traits, plan);
        r->seconds = m.seconds;
        r->cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        keepBest(best, m);
        return m.seconds >= 0;
    };
    const QList<QStringList> adbSingleCommands{{QStringLiteral("install"), QStringLiteral("-r"), single}};
    const QList<QStringList> adbSetCommands{
        {QStringLiteral("install-multiple"), QStringLiteral("-r"), base, splits.at(0), splits.at(1)},
        {QStringLiteral("push"), obb, obbTarget}};
    // Best of nine each, the two sides taking turns to go first: the machine's
    // load falls on both alike, what one side leaves behind (the phone's
    // clean-up, the system's cache) falls on each side in turn, and a transfer
    // of a fraction of a second is easily upset by one hiccup; on a shared
    // machine five rounds often gave neither side one quiet moment.
    for (int round = 0; round < 9; ++round) {
        const bool adbFirst = round % 2 == 0;
        Round a, b, c, d;
        bool ours = true;
        if (adbFirst)
            a = adbRun(adbSingleCommands);
        ours = oursRun(singlePlan, &oursSingle, &c) && ours;
        if (!adbFirst)
            a = adbRun(adbSingleCommands);
        if (adbFirst)
            b = adbRun(adbSetCommands);
        ours = oursRun(setPlan, &oursSet, &d) && ours;
        if (!adbFirst)
            b = adbRun(adbSetCommands);
        if (a.seconds < 0 || b.seconds < 0)
            return 2;
        if (!ours) {
            std::printf("install failed: %s\n", qPrintable(oursSingle.failure + oursSet.failure));
            return 2;
        }
        adbSingle = std::min(adbSingle, a.seconds);
        adbSet = std::min(adbSet, b.seconds);
        // Each round's figures, with the processor time each client spent of
        // its own: the phone's side and the adb server are the same for both.
        std::printf("round %d (%s first): single adb %.2f s (client cpu %.2f s), installer %.2f s (cpu %.2f s); "
                    "set adb %.2f s (client cpu %.2f s), installer %.2f s (cpu %.2f s)\n",
                    round + 1, adbFirst ? "adb" : "installer", a.seconds, a.cpu, c.seconds, c.cpu, b.seconds, b.cpu,
                    d.seconds, d.cpu);
        std::fflush(stdout);
    }

    bool ok = true;
    const auto report = [&](const char *what, double baseline, const Measure &m, double megabytes) {
        const double ratio = m.seconds / baseline;
        const double perSecond = m.transferSeconds > 0 ? m.signalCount / m.transferSeconds : 0;
        const double peakMiB = m.peakGrowthKiB / 1024.0;
        // A transfer with a single signal has no gap at all: the rate counts too.
        const bool met = ratio <= 1.05 && m.signalCount >= 2 && perSecond >= 4 && m.maxGapMs <= 250 && m.p99Ms < 50
            && peakMiB < 32;
        ok = ok && met;
        std::printf("%s (%.0f MB): adb %.2f s, installer %.2f s, time ratio %.3f (goal <= 1.05); "
                    "progress %.1f signals/s, longest gap %.0f ms (goal: at least 4/s, no gap over 250 ms); "
                    "event-loop latency p99 %.1f ms (goal < 50 ms); memory %.1f MiB above the start (goal < 32 MiB) - %s\n",
                    what, megabytes, baseline, m.seconds, ratio, perSecond, m.maxGapMs, m.p99Ms, peakMiB,
                    met ? "met" : "NOT MET");
    };
    report("single APK", adbSingle, oursSingle, 200);
    report("split set + expansion file", adbSet, oursSet, 500);
    std::printf("%s\n", ok ? "goals met" : "GOALS NOT MET");
    return ok ? 0 : 1;
}
