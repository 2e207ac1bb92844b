// The app list of a phone with many apps, from start() to replaceAllAppIcon(),
// through the real adb server and the simulated phone's agent: replies ended
// by their content, and the same run with the 500 ms pause rule alone.
#include "apps/androidclient.h"
#include "device/phone.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/ports.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <cstdio>

namespace {

// Milliseconds from start() to replaceAllAppIcon(); -1 on failure.
qint64 listOnce(bool pauseRuleOnly, int apps, int *icons)
{
    // Each run builds its own client.
    AndroidClient client;
    client.setPauseRuleOnly(pauseRuleOnly);
    QSignalSpy ready(&client, &AndroidClient::agentApkReady);
    QSignalSpy done(&client, &AndroidClient::replaceAllAppIcon);
    QSignalSpy iconSpy(&client, &AndroidClient::replaceAppIcon);
    QSignalSpy listed(&client, &AndroidClient::gotApp);
    // The result of the wait is not checked: if the agent APK is still not ready after 30 s, the
    // run goes on anyway.
    if (!client.hasAgentApk())
        ready.wait(30000);
    // Started after the agent wait, so that wait is not part of the measured time.
    QElapsedTimer timer;
    timer.start();
    client.start(Phone::instance().handle());
    // The limit grows with the list: with 300 apps it is 300 × 2000 + 60000 = 660000 ms.
    if (!done.wait(apps * 2000 + 60000))
        return -1;
    const qint64 ms = timer.elapsed();
    *icons = int(iconSpy.count());
    // Waits for the client's thread to end before the client is destroyed on return.
    if (!QTest::qWaitFor([&] { return client.isFinished(); }, 10000))
        return -1;
    // A run counts only when exactly as many apps were listed as the phone was given.
    return listed.count() == apps ? ms : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    // An unset, zero or negative value falls back to 300 apps.
    const int apps = qEnvironmentVariableIntValue("BENCH_AGENT_APPS") > 0
        ? qEnvironmentVariableIntValue("BENCH_AGENT_APPS") : 300;
    qputenv("LUMBRA_AGENT_PORT", QByteArray::number(lumbra::test::freePortBelowEphemeral()));
    // Only warnings print their text, so the benchmark's own lines stand out.
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}"));

    AdbServer adb;
    MarketSim market;
    if (!adb.isRunning() || !market.isRunning()) {
        std::printf("bench_agent: adb server or market simulator did not start\n");
        return 1;
    }
    qputenv("LUMBRA_MARKET_URL", market.url().toUtf8());
    ApkBuilder builder;
    const QString agentApk = builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("agent"), 1,
                                            QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::green)});
    SimPhone phone;
    if (agentApk.isEmpty() || !phone.waitAttached() || phone.addApp(agentApk).isEmpty()) {
        std::printf("bench_agent: simulated phone not ready\n");
        return 1;
    }
    const QJsonObject control{{"config", QJsonObject{{"extra_apps", apps}}}, {"action", "start"}};
    // Asks the simulated agent to start with the given number of extra apps.
    phone.request("POST", QStringLiteral("/agent"), QJsonDocument(control).toJson(QJsonDocument::Compact));

    int iconsByContent = 0, iconsByPause = 0;
    // Both runs use the same phone and app count, content-ended first, so the two times compare
    // directly.
    const qint64 byContent = listOnce(false, apps, &iconsByContent);
    const qint64 byPause = listOnce(true, apps, &iconsByPause);
    std::printf("agent listing, %d apps with icons, start() to replaceAllAppIcon()\n", apps);
    // The 3000 ms goal applies only to the content-ended run; a failed run (-1) misses it.
    const bool met = byContent >= 0 && byContent < 3000;
    std::printf("  reply end by content: %8lld ms (%d icons)  goal < 3000 ms: %s\n", (long long)byContent,
                iconsByContent, met ? "met" : "NOT met");
    std::printf("  pause rule alone:     %8lld ms (%d icons)\n", (long long)byPause, iconsByPause);
    if (byContent > 0 && byPause > 0)
        std::printf("  ratio pause/content:  %8.1f x\n", double(byPause) / double(byContent));
    // A missed goal fails the run like every other benchmark, so bench/run reports it.
    return met && byPause >= 0 ? 0 : 1;
}
