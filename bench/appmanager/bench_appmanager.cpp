// The app manager with a phone of many apps, through the real adb server,
// the simulated phone's agent and the market simulator:
//  - the longest stretch the GUI thread is blocked, from the agent's first
//    app to the fully drawn pages, against the same listing without the view;
//  - the time one filter keystroke takes to redraw the pages, against a
//    redraw without a filter change.
#include "apps/androidclient.h"
#include "device/phone.h"
#include "apps/appmanagerform.h"
#include "apps/apppage.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/ports.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// The longest gap between ticks of a 1 ms timer on the GUI thread while
// `running` says so: how long the thread was kept from its events.
class StallMeter : public QObject
{
public:
    explicit StallMeter(std::function<bool()> running)
        : m_running(std::move(running))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_running()) {
                if (m_last >= 0)
                    m_worst = std::max(m_worst, now - m_last);
                m_last = now;
            } else {
                m_last = -1;
            }
        });
        m_clock.start();
        m_timer.start();
    }
    double worstMs() const { return m_worst / 1e6; }

private:
    std::function<bool()> m_running;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    QApplication app(argc, argv);
    const int apps = qEnvironmentVariableIntValue("BENCH_APPMANAGER_APPS") > 0
        ? qEnvironmentVariableIntValue("BENCH_APPMANAGER_APPS") : 300;
    qputenv("LUMBRA_AGENT_PORT", QByteArray::number(lumbra::test::freePortBelowEphemeral()));
    // Warnings only, without the offscreen platform's notes about windows.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    AdbServer adb;
    MarketSim market;
    if (!adb.isRunning() || !market.isRunning()) {
        std::printf("bench_appmanager: adb server or market simulator did not start\n");
        return 1;
    }
    qputenv("LUMBRA_MARKET_URL", market.url().toUtf8());
    ApkBuilder builder;
    const QString agentApk = builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("agent"), 1,
                                            QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::green)});
    market.configure({{"agent_apk", agentApk}});
    SimPhone phone;
    if (agentApk.isEmpty() || !phone.waitAttached() || phone.addApp(agentApk).isEmpty()) {
        std::printf("bench_appmanager: simulated phone not ready\n");
        return 1;
    }
    // Chinese labels, most longer than a cell shows; every app has its own icon.
    QJsonArray agentApps;
    for (int i = 1; i <= apps; ++i) {
        const QString name = i % 3 ? QStringLiteral("星辰物语第%1章超长名字的冒险游戏").arg(i) : QStringLiteral("工具%1").arg(i);
        agentApps.append(QJsonObject{{"name", name}, {"package", QStringLiteral("com.bench.app%1").arg(i, 4, 10, QLatin1Char('0'))},
                                  {"size", 1048576 + i}, {"versionName", QStringLiteral("1.%1").arg(i)}, {"version", i}});
    }
    const QJsonObject control{{"config", QJsonObject{{"apps", agentApps}}}, {"action", "start"}};
    phone.request("POST", QStringLiteral("/agent"), QJsonDocument(control).toJson(QJsonDocument::Compact));

    // Baseline: the same listing with nobody showing it.
    double bareWorst = -1;
    {
        AndroidClient client;
        QSignalSpy ready(&client, &AndroidClient::agentApkReady);
        if (!client.hasAgentApk())
            ready.wait(30000);
        bool first = false, done = false;
        QObject::connect(&client, &AndroidClient::gotApp, &client, [&] { first = true; }, Qt::QueuedConnection);
        QObject::connect(&client, &AndroidClient::replaceAllAppIcon, &client, [&] { done = true; },
                         Qt::QueuedConnection);
        StallMeter meter([&] { return first && !done; });
        client.start(Phone::instance().handle());
        if (!QTest::qWaitFor([&] { return done; }, 120000)) {
            std::printf("bench_appmanager: the bare listing did not end\n");
            return 1;
        }
        bareWorst = meter.worstMs();
        QTest::qWaitFor([&] { return client.isFinished(); }, 10000);
    }

    AppManagerForm form;
    form.resize(980, 560);
    form.show();
    QSignalSpy shown(&form, &AppManagerForm::listShown);
    bool iconsDone = false, drawn = false;
    form.refresh();
    QObject::connect(form.client(), &AndroidClient::replaceAllAppIcon, &form, [&] { iconsDone = true; },
                     Qt::QueuedConnection);
    StallMeter meter([&] { return !form.installedEntries().isEmpty() && !drawn; });
    if (!QTest::qWaitFor([&] { return iconsDone && shown.count() > 0; }, 120000)) {
        std::printf("bench_appmanager: the listing did not end\n");
        return 1;
    }
    // Fully drawn: the shown page painted with every icon in place.
    QElapsedTimer paint;
    paint.start();
    form.repaint();
    const double paintMs = paint.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    drawn = true;
    QCoreApplication::processEvents();
    const double viewWorst = meter.worstMs();
    const int listed = int(form.installedEntries().size());

    // Filter keystrokes: type, then wipe, a few texts; each key ends with the
    // redrawn pages.
    QList<double> keys, plain;
    const QStringList texts{QStringLiteral("0123"), QStringLiteral("com.bench.app02"), QStringLiteral("冒险 1")};
    for (const QString &text : texts) {
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i <= text.size(); ++i) {
                const QString typed = round == 0 ? text.left(i) : text.left(text.size() - i);
                QElapsedTimer clock;
                clock.start();
                form.filterEdit()->setText(typed);
                form.repaint();
                keys << clock.nsecsElapsed() / 1e6;
                clock.restart();
                form.repaint();
                plain << clock.nsecsElapsed() / 1e6;
            }
        }
    }
    const double keyWorst = *std::max_element(keys.begin(), keys.end());
    const double plainWorst = *std::max_element(plain.begin(), plain.end());
    const int pages = int(form.installedPages().size());

    const bool stallMet = listed == apps && viewWorst < 50;
    const bool keyMet = keyWorst < 50 && pages == (apps + 19) / 20;
    std::printf("app manager, %d apps listed with icons (%d pages)\n", listed, pages);
    std::printf("  longest GUI block, first app to drawn pages: %7.1f ms   goal < 50 ms: %s\n", viewWorst,
                stallMet ? "met" : "NOT met");
    std::printf("  baseline, same listing without the view:     %7.1f ms   ratio %.2f\n", bareWorst,
                bareWorst > 0 ? viewWorst / bareWorst : 0.0);
    std::printf("  first paint of the shown page:               %7.1f ms\n", paintMs);
    std::printf("  filter keystroke to redrawn pages: worst %6.1f ms, median %5.1f ms (%lld keys)   goal < 50 ms: %s\n",
                keyWorst, median(keys), (long long)keys.size(), keyMet ? "met" : "NOT met");
    std::printf("  baseline, redraw without a filter change: worst %6.1f ms, median %5.1f ms   ratio %.2f\n",
                plainWorst, median(plain), plainWorst > 0 ? keyWorst / plainWorst : 0.0);
    return stallMet && keyMet ? 0 : 1;
}
