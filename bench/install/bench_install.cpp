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
#include <QPair>
#include <QProcess>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sched.h>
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

// The machine's processor ticks so far: all of them, and those the host of a
// virtual machine took for others ("steal").
QPair<qint64, qint64> machineTicks()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    qint64 all = 0;
    for (int i = 1; i < fields.size(); ++i)
        all += fields.at(i).toLongLong();
    return {all, fields.value(8).toLongLong()};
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
    // Between two signals while one file's bytes flow.
    double maxGapMs = 0;
    // Between two signals across the end of a file: the phone finishes the
    // file (and the next service opens) before the next bytes flow.
    double maxPauseMs = 0;
    double p99Ms = 0;
    qint64 peakGrowthKiB = 0;
    QString failure;
};

// The installer on a worker thread, progress queued to this (GUI) thread,
// whose event loop is timed by a 10 ms timer meanwhile.
// The processors this process was given, and the one the transfer runs on
// (-1: not pinned).
cpu_set_t allowedCpus;
int pinnedCpu = -1;

void pinThisThread(bool toOne)
{
    if (pinnedCpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(pinnedCpu, &one);
    sched_setaffinity(0, sizeof(cpu_set_t), toOne ? &one : &allowedCpus);
}

Measure runInstaller(const PhoneHandle &phone, const PhoneTraits &traits, const InstallPlan &plan)
{
    Measure m;
    PackageInstaller installer(phone, traits);
    QThread thread;
    installer.moveToThread(&thread);
    QObject receiver;
    QElapsedTimer clock;
    QList<double> signalTimes;
    QList<qint64> signalBytes;
    qint64 lastDone = -1;
    double transferEnd = 0;
    QObject::connect(&installer, &PackageInstaller::progress, &receiver, [&](qint64 done, qint64 total) {
        const double now = clock.nsecsElapsed() / 1e6;
        if (done > lastDone && lastDone < total) {
            signalTimes << now;
            signalBytes << done;
        }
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
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        latencies << std::max(0.0, since.nsecsElapsed() / 1e6 - 10.0);
        since.restart();
        // The memory every 50 ms: read at every tick, the figure cost the
        // one processor the transfer shares a noticeable part of its time.
        if (++ticks % 5 == 0)
            peak = std::max(peak, rssKiB());
    });
    clock.start();
    since.start();
    tick.start();
    thread.start();
    // The worker keeps the transfer's processor; the GUI thread is free to
    // run where the system puts it, as in the program, so that its latency
    // is not that of a thread sharing one processor with the phone and the
    // adb server.
    pinThisThread(false);
    loop.exec();
    thread.wait();
    pinThisThread(true);
    QCoreApplication::processEvents();
    peak = std::max(peak, rssKiB());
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
    // Where one file ends and the next begins: expansion files go first.
    QList<qint64> ends;
    qint64 at = 0;
    for (const ExpansionFile &file : plan.expansionFiles)
        ends << (at += file.source.size);
    for (const InstallPart &part : plan.parts)
        ends << (at += part.source.size);
    for (int i = 1; i < signalTimes.size(); ++i) {
        const double gap = signalTimes.at(i) - signalTimes.at(i - 1);
        const bool acrossFiles = std::any_of(ends.begin(), ends.end() - 1, [&](qint64 end) {
            return signalBytes.at(i - 1) <= end && end < signalBytes.at(i);
        });
        double &longest = acrossFiles ? m.maxPauseMs : m.maxGapMs;
        longest = std::max(longest, gap);
    }
    std::sort(latencies.begin(), latencies.end());
    m.p99Ms = latencies.isEmpty() ? 0 : latencies.at(std::min<qsizetype>(latencies.size() - 1, qsizetype(latencies.size() * 0.99)));
    m.peakGrowthKiB = peak - before;
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    // One processor for the transfer: the adb server, the simulated phone and
    // both clients (the children and the installer's worker inherit it). A transfer is a relay with one
    // message in flight, so a second processor gains it nothing; on a shared
    // virtual machine it only adds wake-ups across processors, whose delays
    // made the same install take anywhere from 0.2 to 1.2 s.
    if (qEnvironmentVariableIsEmpty("LUMBRA_BENCH_ALL_CPUS") && sched_getaffinity(0, sizeof allowedCpus, &allowedCpus) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE && pinnedCpu < 0; ++cpu) {
            if (CPU_ISSET(cpu, &allowedCpus))
                pinnedCpu = cpu;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        if (pinnedCpu >= 0)
            CPU_SET(pinnedCpu, &one);
        if (pinnedCpu >= 0 && sched_setaffinity(0, sizeof one, &one) != 0)
            pinnedCpu = -1;
    }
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
    std::printf("files and the phone's storage: %s; processors: %s\n",
                inMemory ? "in memory (/dev/shm)" : qPrintable(QDir::tempPath()),
                pinnedCpu >= 0 ? qPrintable(QStringLiteral("the transfer on processor %1").arg(pinnedCpu)) : "all the system gives");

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
    // Every round's time; the progress, latency and memory figures of the
    // worst round.
    struct Side
    {
        QList<double> seconds;
        Measure worst;
        void add(const Measure &m)
        {
            const double rate = m.transferSeconds > 0 ? m.signalCount / m.transferSeconds : 0;
            const double worstRate = worst.transferSeconds > 0 ? worst.signalCount / worst.transferSeconds : 0;
            if (seconds.isEmpty() || rate < worstRate) {
                worst.signalCount = m.signalCount;
                worst.transferSeconds = m.transferSeconds;
            }
            seconds << m.seconds;
            // These start at 0 and are never below it.
            worst.maxGapMs = std::max(worst.maxGapMs, m.maxGapMs);
            worst.maxPauseMs = std::max(worst.maxPauseMs, m.maxPauseMs);
            worst.p99Ms = std::max(worst.p99Ms, m.p99Ms);
            worst.peakGrowthKiB = std::max(worst.peakGrowthKiB, m.peakGrowthKiB);
        }
    };
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? -1.0 : values.at(values.size() / 2);
    };
    QList<double> adbSingle, adbSet;
    Side oursSingle, oursSet;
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
    QString failure;
    const auto oursRun = [&](const InstallPlan &plan, Side *side, Round *r) {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const Measure m = runInstaller(handle, traits, plan);
        r->seconds = m.seconds;
        r->cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        if (m.seconds < 0) {
            failure += m.failure;
            return false;
        }
        side->add(m);
        return true;
    };
    const QList<QStringList> adbSingleCommands{{QStringLiteral("install"), QStringLiteral("-r"), single}};
    const QList<QStringList> adbSetCommands{
        {QStringLiteral("install-multiple"), QStringLiteral("-r"), base, splits.at(0), splits.at(1)},
        {QStringLiteral("push"), obb, obbTarget}};
    // The median of fifteen rounds each, the two sides taking turns to go first:
    // what one side leaves behind (the phone's clean-up, the system's cache)
    // falls on each side in turn, and one hiccup in a transfer of a fraction
    // of a second decides nothing.
    const QPair<qint64, qint64> ticksBefore = machineTicks();
    constexpr int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        const bool adbFirst = round % 2 == 0;
        Round a, b, c, d;
        bool ours = true;
        const auto inTurn = [adbFirst](const auto &adbSide, const auto &ourSide) {
            if (adbFirst)
                adbSide();
            ourSide();
            if (!adbFirst)
                adbSide();
        };
        inTurn([&] { a = adbRun(adbSingleCommands); }, [&] { ours = oursRun(singlePlan, &oursSingle, &c) && ours; });
        inTurn([&] { b = adbRun(adbSetCommands); }, [&] { ours = oursRun(setPlan, &oursSet, &d) && ours; });
        if (a.seconds < 0 || b.seconds < 0)
            return 2;
        if (!ours) {
            std::printf("install failed: %s\n", qPrintable(failure));
            return 2;
        }
        adbSingle << a.seconds;
        adbSet << b.seconds;
        // Each round's figures, with the processor time each client spent of
        // its own: the phone's side and the adb server are the same for both.
        std::printf("round %d (%s first): single adb %.2f s (client cpu %.2f s), installer %.2f s (cpu %.2f s); "
                    "set adb %.2f s (client cpu %.2f s), installer %.2f s (cpu %.2f s)\n",
                    round + 1, adbFirst ? "adb" : "installer", a.seconds, a.cpu, c.seconds, c.cpu, b.seconds, b.cpu,
                    d.seconds, d.cpu);
        std::fflush(stdout);
    }

    // A figure for the reader: with much taken by the host, rounds swing and
    // a verdict near a goal says little.
    const QPair<qint64, qint64> ticksAfter = machineTicks();
    const qint64 allTicks = ticksAfter.first - ticksBefore.first;
    std::printf("processor time taken by the host meanwhile: %.0f %%\n",
                allTicks > 0 ? 100.0 * (ticksAfter.second - ticksBefore.second) / allTicks : 0.0);
    bool ok = true;
    const auto report = [&](const char *what, const QList<double> &adb, const Side &side, double megabytes) {
        const double baseline = median(adb);
        const Measure &m = side.worst;
        const double seconds = median(side.seconds);
        const double ratio = seconds / baseline;
        const double perSecond = m.transferSeconds > 0 ? m.signalCount / m.transferSeconds : 0;
        const double peakMiB = m.peakGrowthKiB / 1024.0;
        // A transfer with a single signal has no gap at all: the rate counts too.
        const bool met = ratio <= 1.05 && m.signalCount >= 2 && perSecond >= 4 && m.maxGapMs <= 250 && m.p99Ms < 50
            && peakMiB < 32;
        ok = ok && met;
        std::printf("%s (%.0f MB), medians: adb %.2f s, installer %.2f s, time ratio %.3f (goal <= 1.05); "
                    "progress %.1f signals/s, longest gap %.0f ms (goal: at least 4/s, no gap over 250 ms while a file flows; "
                    "longest pause between files %.0f ms); "
                    "event-loop latency p99 %.1f ms (goal < 50 ms); memory %.1f MiB above the start (goal < 32 MiB) - %s\n",
                    what, megabytes, baseline, seconds, ratio, perSecond, m.maxGapMs, m.maxPauseMs, m.p99Ms, peakMiB,
                    met ? "met" : "NOT MET");
    };
    report("single APK", adbSingle, oursSingle, 200);
    report("split set + expansion file", adbSet, oursSet, 500);
    std::printf("%s\n", ok ? "goals met" : "GOALS NOT MET");
    return ok ? 0 : 1;
}
