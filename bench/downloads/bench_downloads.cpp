// Downloads of the install queue against the market simulator on loopback:
// one 200 MB row against curl fetching the same file in the same run, the
// memory the row holds meanwhile, and the GUI thread's event-loop latency
// while twenty rows download at once.
#include "app/downloadsettings.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/testmain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Reads the VmRSS line of /proc/self/status and returns the first number after the label, in kB.
// It returns 0 when the file cannot be read or the line is absent, and then every memory growth
// reads as 0.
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

// Any earlier output is removed first so curl writes afresh. -f turns an HTTP error into a nonzero
// exit. The result is -1 on failure or after 600 s, and the time includes starting the process.
double curlSeconds(const QString &url, const QString &out)
{
    QFile::remove(out);
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), out, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

// The name is also the key configured in the market's downloads object, so "s3" fetches
// market.url() + "files/s3".
App marketApp(const MarketSim &market, const QString &name)
{
    App app;
    app.appName = name;
    app.version = QStringLiteral("1");
    app.downloadUrl = market.url() + QStringLiteral("files/") + name;
    return app;
}

// A row counts only when it has stopped downloading and its app is marked fromApkFile. A row that
// stops without that mark keeps runRows going until its 600 s cap.
bool done(AppItem *row) { return !row->isDownloading() && row->app.fromApkFile; }

// Runs the event loop until every row is done; samples memory and timer lateness meanwhile.
double runRows(const QList<AppItem *> &rows, qint64 *peakRssKiB, QList<double> *latenciesMs)
{
    QElapsedTimer total;
    total.start();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer since;
    since.start();
    // Lateness is the time since the previous tick minus the 10 ms interval, clamped at 0; a tick
    // after 13.5 ms records 3.5 ms. Completion is checked only on ticks, so the returned time can
    // overrun the last row by up to one tick.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double late = since.nsecsElapsed() / 1e6 - 10.0;
        since.restart();
        // Either output may be null, so a caller can sample just memory or just latency.
        if (latenciesMs)
            latenciesMs->append(std::max(0.0, late));
        if (peakRssKiB)
            *peakRssKiB = std::max(*peakRssKiB, rssKiB());
        if (std::all_of(rows.begin(), rows.end(), done) || total.elapsed() > 600000)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return total.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("qmx"));
    app.setApplicationName(QStringLiteral("lumbra"));

    // Sizes are decimal, so the printed MB figures are bytes / 1e6 and 200 MB here is exactly
    // that.
    const qint64 bigBytes = 200LL * 1000 * 1000;
    const qint64 smallBytes = 20LL * 1000 * 1000;
    ApkBuilder builder;
    const QString big = builder.buildLarge({QStringLiteral("com.example.big"), QStringLiteral("Big"), 1,
                                            QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)},
                                           QStringLiteral("big.apk"), bigBytes);
    const QString small = builder.buildLarge({QStringLiteral("com.example.small"), QStringLiteral("Small"), 1,
                                              QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)},
                                             QStringLiteral("small.apk"), smallBytes);
    MarketSim market;
    if (big.isEmpty() || small.isEmpty() || !market.isRunning()) {
        std::printf("setup failed: %s\n", qPrintable(builder.error()));
        return 2;
    }
    // "big" serves the 200 MB APK, and "s0" through "s19" all serve the same 20 MB file.
    QJsonObject downloads{{QStringLiteral("big"), QJsonObject{{QStringLiteral("path"), big}}}};
    for (int i = 0; i < 20; ++i)
        downloads.insert(QStringLiteral("s%1").arg(i), QJsonObject{{QStringLiteral("path"), small}});
    market.configure({{QStringLiteral("downloads"), downloads}});
    // BENCH_FOLDER must be applied before folder is read, because both curl's output and the rows
    // use it.
    if (qEnvironmentVariableIsSet("BENCH_FOLDER"))
        DownloadSettings::instance()->downloadPath = qEnvironmentVariable("BENCH_FOLDER");
    const QString folder = DownloadSettings::instance()->downloadPath;
    const double size = QFileInfo(big).size();

    // 1. One row against curl, alternating, best of three each.
    double bestCurl = 1e9, bestRow = 1e9;
    qint64 peakGrowthKiB = 0;
    // curl and a row alternate within each round, and the fastest of three is kept for each.
    // curl's file is deleted before the row starts.
    for (int round = 0; round < 3; ++round) {
        const double c = curlSeconds(market.url() + QStringLiteral("files/big"), folder + QStringLiteral("/curl.apk"));
        if (c < 0) {
            std::printf("curl failed\n");
            return 2;
        }
        bestCurl = std::min(bestCurl, c);
        QFile::remove(folder + QStringLiteral("/curl.apk"));

        AppItemForm list(true, nullptr);
        // The baseline is read after the form exists, so the growth covers the download rather
        // than building the list.
        const qint64 before = rssKiB();
        qint64 peak = before;
        AppItem *row = list.netInstallDo(marketApp(market, QStringLiteral("big")), 0);
        const double r = runRows({row}, &peak, nullptr);
        // The row must produce a file of exactly the built APK's size, or the run stops with the
        // row's failure reason.
        if (!done(row) || QFileInfo(row->app.fileName).size() != qint64(size)) {
            std::printf("row download failed: %s\n", qPrintable(row->failureReason()));
            return 2;
        }
        bestRow = std::min(bestRow, r);
        peakGrowthKiB = std::max(peakGrowthKiB, peak - before);
        QFile::remove(row->app.fileName);
    }
    const double mb = size / 1e6;
    // Dividing curl's time by the row's gives the row's throughput relative to curl; curl 2.0 s
    // and a row 2.2 s give 0.91, which just meets 0.9.
    const double ratio = bestCurl / bestRow;
    std::printf("200 MB download: curl %.2f s (%.0f MB/s), row %.2f s (%.0f MB/s), throughput ratio %.2f (goal >= 0.9)\n",
                bestCurl, mb / bestCurl, bestRow, mb / bestRow, ratio);
    const double peakMiB = peakGrowthKiB / 1024.0;
    std::printf("memory held during the 200 MB download: %.1f MiB above the start (goal <= 16 MiB)\n", peakMiB);

    // 2. Twenty rows at once: the GUI thread's timer lateness.
    QList<double> latencies;
    AppItemForm list(true, nullptr);
    QList<AppItem *> rows;
    for (int i = 0; i < 20; ++i)
        rows << list.netInstallDo(marketApp(market, QStringLiteral("s%1").arg(i)), i);
    const double seconds = runRows(rows, nullptr, &latencies);
    const bool allDone = std::all_of(rows.begin(), rows.end(), done);
    std::sort(latencies.begin(), latencies.end());
    // The index is min(n - 1, floor(n * 0.99)). With 300 ticks that is 297, the third largest;
    // with 50 ticks it is 49, the largest.
    const double p99 = latencies.isEmpty() ? 0 : latencies.at(std::min<qsizetype>(latencies.size() - 1,
                                                                                 qsizetype(latencies.size() * 0.99)));
    const double maxLate = latencies.isEmpty() ? 0 : latencies.last();
    std::printf("20 rows at once: %d of 20 complete, %.0f MB in %.2f s (%.0f MB/s); event-loop latency p99 %.1f ms, "
                "max %.1f ms over %lld ticks (goal p99 < 50 ms)\n",
                int(std::count_if(rows.begin(), rows.end(), done)), 20 * smallBytes / 1e6, seconds,
                20 * smallBytes / 1e6 / seconds, p99, maxLate, static_cast<long long>(latencies.size()));

    // All four goals must hold, including every one of the twenty rows finishing.
    const bool ok = ratio >= 0.9 && peakMiB <= 16 && allDone && p99 < 50;
    std::printf("%s\n", ok ? "goals met" : "GOALS NOT MET");
    return ok ? 0 : 1;
}
