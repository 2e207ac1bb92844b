/*
 * Checks that the app listing through the phone's agent survives faults injected partway through
 * the agent's replies. initTestCase starts the simulated peers with a market, builds an agent APK
 * and serves it from there, installs it on one simulated phone, configures two apps and requires a
 * clean listing first. Each data row then arms a fault on the phone's "tcp:" service, runs a
 * listing, clears the fault, re-announces the phone and lists again. list() builds a fresh client
 * every time, so only the simulated phone and the Phone singleton carry over between runs.
 */
#include "apps/androidclient.h"
#include "device/phone.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/ports.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <memory>

// The phone's link to its agent fails in the middle of the conversation: the
// forwarded connection is closed, or the phone's whole connection dropped,
// after any number of bytes of the agent's replies. The client must report
// the end of the listing exactly once, never report an app twice, and list
// everything on the next try.
class TestAgentFaults : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    MarketSim *m_market = nullptr;
    SimPhone *m_phone = nullptr;
    ApkBuilder m_builder;

    // Counts this process's open descriptors by listing /proc/self/fd, for a before-and-after
    // comparison around each faulty run.
    static int openFiles()
    {
        return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    }

    // Status starts at 0, so the result is true only when the request stores 200.
    bool agent(const QJsonObject &body)
    {
        int status = 0;
        m_phone->request("POST", QStringLiteral("/agent"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                         &status);
        return status == 200;
    }

    // lookedUp is the first argument of the first end report, false when none came; packages is
    // sorted so arrival order does not matter.
    struct Listing
    {
        int allReports = 0;
        bool lookedUp = false;
        QStringList packages;
        bool finished = false;
    };

    // The wait results are ignored: a timeout simply shows up as zero reports or finished being
    // false.
    Listing list()
    {
        Listing out;
        AndroidClient client;
        if (!client.hasAgentApk()) {
            QSignalSpy ready(&client, &AndroidClient::agentApkReady);
            ready.wait(30000);
        }
        QSignalSpy all(&client, &AndroidClient::gotAllApps);
        QSignalSpy apps(&client, &AndroidClient::gotApp);
        client.start(Phone::instance().handle());
        all.wait(90000);
        out.finished = QTest::qWaitFor([&] { return client.isFinished(); }, 30000);
        // A late second report would arrive queued: once the client has ended,
        // all it ever sent is posted, and one pass delivers it.
        QCoreApplication::processEvents();
        out.allReports = int(all.count());
        out.lookedUp = !all.isEmpty() && all.at(0).at(0).toBool();
        for (const auto &args : apps)
            out.packages << args.at(2).value<App>().packageName;
        out.packages.sort();
        return out;
    }

private slots:
    void initTestCase()
    {
        TestPeers::Options peers;
        peers.market = true;
        peers.agentPort = true;
        QVERIFY2(m_peers.start(peers), qPrintable(m_peers.error()));
        m_market = m_peers.market();
        // The APK path comes back empty when the build fails, hence the check below.
        const QString agentApk = m_builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("游戏助手"), 3,
                                                  QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!agentApk.isEmpty(), qPrintable(m_builder.error()));
        QVERIFY(m_market->configure({{"agent_apk", agentApk}}));
        m_phone = m_peers.addPhone();
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
        // Announces the phone as connected so that Phone::instance().handle() refers to it.
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(!m_phone->addApp(agentApk).isEmpty());
        QVERIFY(agent({{"config", QJsonObject{{"apps", QJsonArray{
            QJsonObject{{"name", "A"}, {"package", "com.example.a"}, {"size", 10}, {"version", 1}},
            QJsonObject{{"name", "B"}, {"package", "com.example.b"}, {"size", 20}, {"version", 2}}}}}}}));
        QVERIFY(agent({{"action", "start"}}));
        // A clean baseline, so that failures in the data rows can be put down to the fault.
        const Listing first = list();
        QCOMPARE(first.allReports, 1);
        QCOMPARE(first.packages, QStringList({"com.example.a", "com.example.b"}));
    }

    void cleanupTestCase() { m_peers.stop(); }

    void agentReplyCut_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("at");
        // From nothing at all, through the handshake and the app list, into
        // the icons.
        const int offsets[] = {0, 1, 10, 40, 90, 150, 250, 400, 700};
        // Two modes times nine offsets give 18 rows, named like "drop at 40".
        for (const char *mode : {"cut", "drop"}) {
            for (int at : offsets)
                QTest::addRow("%s at %d", mode, at) << QString::fromLatin1(mode) << at;
        }
    }

    void agentReplyCut()
    {
        QFETCH(QString, mode);
        QFETCH(int, at);
        QVERIFY(m_phone->waitAttached());
        // Taken before the fault, so descriptors left behind by the broken run show up at the end.
        const int filesBefore = openFiles();
        // Clears the log so that the received() scan below sees only this run.
        m_phone->resetLog();
        m_phone->config({{"fault", QJsonObject{{"service", "tcp:"}, {"at", at}, {"mode", mode}}}});
        const Listing broken = list();
        // struck becomes true if any logged event has type "fault".
        bool struck = false;
        for (const QJsonValue &v : m_phone->received())
            struck = struck || v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("fault");
        QVERIFY2(struck, "the phone did not apply the fault");
        QVERIFY2(broken.finished, "the client did not end");
        QCOMPARE(broken.allReports, 1);
        // The set is smaller than the list only if a package arrived twice: two "com.example.a"
        // reports give 1 against 2.
        QCOMPARE(QSet<QString>(broken.packages.begin(), broken.packages.end()).size(), broken.packages.size());
        // A partial listing is allowed, but only of the two configured packages.
        for (const QString &p : broken.packages)
            QVERIFY2(p == QLatin1String("com.example.a") || p == QLatin1String("com.example.b"), qPrintable(p));

        // The next conversation lists everything.
        m_phone->config({{"fault", QJsonObject()}});
        // Needed after "drop", when the phone has to reconnect.
        QVERIFY(m_phone->waitAttached());
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        const Listing again = list();
        QCOMPARE(again.allReports, 1);
        QVERIFY(again.lookedUp);
        QCOMPARE(again.packages, QStringList({"com.example.a", "com.example.b"}));
        // Polled for up to 5 s, so descriptors that close shortly after the listing ends still
        // count as freed.
        QTRY_VERIFY2_WITH_TIMEOUT(openFiles() <= filesBefore,
                                  qPrintable(QStringLiteral("%1 files open, %2 before").arg(openFiles()).arg(filesBefore)),
                                  5000);
    }
};

LUMBRA_TEST_MAIN(TestAgentFaults)
#include "tst_agentfaults.moc"
