#include "app/paths.h"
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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <memory>

namespace {

QByteArray compact(const QJsonObject &value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Every signal of one client, recorded.
struct Recorder
{
    explicit Recorder(AndroidClient *client)
        : clear(client, &AndroidClient::clearApps)
        , version(client, &AndroidClient::gotAndroidVersion)
        , maximum(client, &AndroidClient::maximum)
        , apps(client, &AndroidClient::gotApp)
        , all(client, &AndroidClient::gotAllApps)
        , icon(client, &AndroidClient::replaceAppIcon)
        , allIcons(client, &AndroidClient::replaceAllAppIcon)
    {
    }

    QSignalSpy clear, version, maximum, apps, all, icon, allIcons;

    // key -> [versionCode, App, description]
    QStringList keys() const
    {
        QStringList out;
        for (const auto &args : apps)
            out << args.at(0).toString();
        return out;
    }
    QList<QVariant> app(const QString &key) const
    {
        for (const auto &args : apps)
            if (args.at(0).toString() == key)
                return args;
        return {};
    }
    QStringList packages() const
    {
        QStringList out;
        for (const auto &args : apps)
            out << args.at(2).value<App>().packageName;
        return out;
    }
};

} // namespace

// The agent client against the real adb server, a simulated phone with its
// agent and the market simulator.
class TestAndroidClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<AdbServer> m_adb;
    std::unique_ptr<MarketSim> m_market;
    std::unique_ptr<SimPhone> m_phone;
    ApkBuilder m_builder;
    QString m_agentApk;

    QJsonObject agent(const QJsonObject &body)
    {
        int status = 0;
        const QByteArray reply = m_phone->request("POST", QStringLiteral("/agent"),
                                                  QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
        if (status != 200)
            qWarning() << "agent control answered" << status << reply;
        return object(reply);
    }

    void configureAgent(const QJsonObject &config) { agent({{"config", config}}); }

    QStringList agentCommands()
    {
        QStringList out;
        for (const QJsonValue &r : agent({}).value("requests").toArray())
            out << r.toArray().at(0).toString();
        return out;
    }

    QStringList phonePackages()
    {
        QStringList out;
        for (const QJsonValue &a : m_phone->state().value("apps").toArray())
            out << a.toObject().value("package").toString();
        return out;
    }

    void installAgentOnPhone() { QVERIFY(!m_phone->addApp(m_agentApk).isEmpty()); }

    // The client once its download of the agent APK has been read.
    std::unique_ptr<AndroidClient> newClient()
    {
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        if (!client->hasAgentApk())
            ready.wait(30000);
        return client;
    }

    static void waitListed(AndroidClient *client, Recorder &rec, int timeoutMs = 60000)
    {
        QVERIFY(rec.all.count() > 0 || rec.all.wait(timeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), timeoutMs);
    }

private slots:
    void initTestCase()
    {
        qputenv("LUMBRA_AGENT_PORT", QByteArray::number(lumbra::test::freePortBelowEphemeral()));
        m_adb = std::make_unique<AdbServer>();
        QVERIFY2(m_adb->isRunning(), "adb server did not start");
        m_market = std::make_unique<MarketSim>();
        QVERIFY(m_market->isRunning());
        qputenv("LUMBRA_MARKET_URL", m_market->url().toUtf8());
        m_agentApk = m_builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("游戏助手"), 3,
                                      QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!m_agentApk.isEmpty(), qPrintable(m_builder.error()));
    }

    void init()
    {
        m_phone.reset();
        m_phone = std::make_unique<SimPhone>();
        QVERIFY(m_phone->isRunning());
        QVERIFY(m_phone->waitAttached());
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(m_market->reset());
        QVERIFY(m_market->configure({{"agent_apk", m_agentApk}}));
    }

    void cleanupTestCase()
    {
        m_phone.reset();
        m_market.reset();
        m_adb.reset();
    }

    // A phone without the agent gets it from the market, installed and
    // started, and is then listed.
    void installsMissingAgent()
    {
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "飞鸟"}, {"package", "com.example.bird"},
                                                         {"size", 2048000}, {"versionName", "2.1"},
                                                         {"version", 21}}}}});
        QVERIFY(!phonePackages().contains("cn.qmx.market"));
        auto client = newClient();
        QVERIFY(client->hasAgentApk());
        QVERIFY(!m_market->requests("/client/download.cgi").isEmpty());
        QVERIFY(!m_market->requests("/static/apk/qmx.apk").isEmpty());
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);

        QVERIFY(phonePackages().contains("cn.qmx.market"));
        const QStringList shell = m_phone->shellCommands();
        QVERIFY(shell.filter("am start -n cn.qmx.market/.activity.PcMobileActivity").size() >= 1);
        QVERIFY(!shell.filter("pm 'install'").isEmpty() || !shell.filter("pm install").isEmpty());
        QCOMPARE(rec.all.takeFirst().at(0).toBool(), true);
        QCOMPARE(rec.keys(), QStringList{"com.example.bird"});
        QCOMPARE(rec.clear.count(), 1);
        QCOMPARE(rec.version.at(0).at(0).toString(), QStringLiteral("19"));
    }

    // What the view receives from an agent that is already running.
    void listsApps()
    {
        installAgentOnPhone();
        configureAgent({{"api_level", "17"},
                        {"apps", QJsonArray{
                            QJsonObject{{"name", "零"}, {"package", "com.example.zero"}, {"size", 0},
                                        {"versionName", "1.0"}, {"version", 1}},
                            QJsonObject{{"name", "大"}, {"package", "com.example.big"}, {"size", 3145728},
                                        {"versionName", "3.0"}, {"version", 40000}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);
        QTRY_COMPARE(rec.allIcons.count(), 1);

        // The agent's own entry is counted but never shown.
        QCOMPARE(rec.maximum.at(0).at(0).toInt(), 3);
        QVERIFY(!rec.packages().contains("cn.qmx.market"));
        QCOMPARE(rec.apps.count(), 2);
        const auto zero = rec.app("com.example.zero");
        QCOMPARE(zero.at(2).value<App>().size, QStringLiteral("未知"));
        QCOMPARE(zero.at(2).value<App>().appName, QStringLiteral("零"));
        QVERIFY(!zero.at(2).value<App>().icon.isEmpty()); // the stand-in until the real one comes
        QCOMPARE(zero.at(3).toString(), QString());
        const auto big = rec.app("com.example.big");
        QCOMPARE(big.at(1).toInt(), 40000);
        QCOMPARE(big.at(2).value<App>().size, formatSize("3145728"));
        QCOMPARE(rec.version.at(0).at(0).toString(), QStringLiteral("17"));
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);

        // Real icons, each whole and distinct.
        QCOMPARE(rec.icon.count(), 2);
        QSet<QByteArray> icons;
        for (const auto &args : rec.icon) {
            const QByteArray bytes = args.at(1).toByteArray();
            QVERIFY(bytes.startsWith("\x89PNG") && bytes.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8)));
            QVERIFY(!QImage::fromData(bytes).isNull());
            icons.insert(bytes);
        }
        QCOMPARE(icons.size(), 2);
        QCOMPARE(agentCommands(), (QStringList{"cmd_connect", "cmd_genAndroidVersion", "cmd_genAppList",
                                               "cmd_genIcon", "cmd_genIcon", "cmd_close"}));

        // The versions lookup.
        const QJsonArray lookups = m_market->requests("/webservice/rest/1.0/games/versions");
        QCOMPARE(lookups.size(), 1);
        const QJsonObject lookup = lookups.at(0).toObject();
        QCOMPARE(lookup.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(lookup.value("path").toString(),
                 QStringLiteral("/webservice/rest/1.0/games/versions?ch=DOWNLOAD_VIA_WWW_WEB&apilevel=17"));
        QCOMPARE(MarketSim::header(lookup, "x-client-type"), QStringLiteral("QMX_PC"));
        QCOMPARE(MarketSim::header(lookup, "Content-Type"), QStringLiteral("application/json"));
        const QJsonArray body = QJsonDocument::fromJson(lookup.value("body").toString().toUtf8()).array();
        QCOMPARE(body.size(), 2);
        QVERIFY(body.contains(QJsonObject{{"slug", "com.example.big"}, {"version", 40000}}));
    }

    // One known game is read from a single game object, several from "games";
    // descriptions are kept for the next conversation.
    void describesGames_data()
    {
        QTest::addColumn<int>("known");
        QTest::newRow("one game") << 1;
        QTest::newRow("three games") << 3;
    }

    void describesGames()
    {
        QFETCH(int, known);
        installAgentOnPhone();
        QJsonArray apps;
        QJsonObject games;
        for (int i = 1; i <= 4; ++i) {
            const QString package = QStringLiteral("com.example.game%1").arg(i);
            apps.append(QJsonObject{{"name", QStringLiteral("游戏%1").arg(i)}, {"package", package},
                                    {"size", 1000 * i}, {"versionName", "1.0"}, {"version", i}});
            if (i <= known)
                games.insert(package, QJsonObject{{"id", 5000 + i}, {"size", "12.5M"},
                                                  {"description", QStringLiteral("描述 %1").arg(i)}});
        }
        configureAgent({{"apps", apps}});
        QVERIFY(m_market->configure({{"games", games}}));
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);

        QStringList expectedKeys;
        for (int i = 1; i <= 4; ++i)
            expectedKeys << (i <= known ? QString::number(5000 + i) : QStringLiteral("com.example.game%1").arg(i));
        QStringList keys = rec.keys();
        keys.sort();
        expectedKeys.sort();
        QCOMPARE(keys, expectedKeys);
        for (int i = 1; i <= known; ++i) {
            const auto args = rec.app(QString::number(5000 + i));
            QCOMPARE(args.at(1).toInt(), i);
            QCOMPARE(args.at(2).value<App>().packageName, QStringLiteral("com.example.game%1").arg(i));
            QCOMPARE(args.at(2).value<App>().size, QStringLiteral("12.5M"));
            QCOMPARE(args.at(3).toString(), QStringLiteral("描述 %1").arg(i));
        }
        const QJsonArray details = m_market->requests("/webservice/rest/1.0/games/5");
        QCOMPARE(details.size(), 1);
        const QString path = details.at(0).toObject().value("path").toString();
        QVERIFY2(path.endsWith("?full=true"), qPrintable(path));
        QCOMPARE(path.count(','), known - 1);

        // The next conversation describes the same games without asking again.
        QVERIFY(m_market->reset());
        QVERIFY(m_market->configure({{"games", games}}));
        Recorder again(client.get());
        client->start();
        waitListed(client.get(), again);
        QCOMPARE(again.apps.count(), 4);
        QCOMPARE(again.app("5001").at(3).toString(), QStringLiteral("描述 1"));
        QVERIFY(m_market->requests("/webservice/rest/1.0/games/5").isEmpty());
        QCOMPARE(m_market->requests("/webservice/rest/1.0/games/versions").size(), 1);

        // Until the view asks for a fresh look.
        client->clearDescriptions();
        Recorder fresh(client.get());
        client->start();
        waitListed(client.get(), fresh);
        QCOMPARE(m_market->requests("/webservice/rest/1.0/games/5").size(), 1);
        QCOMPARE(fresh.app("5001").at(3).toString(), QStringLiteral("描述 1"));
    }

    // Whatever the market answers, every listed app is reported once.
    void marketReplies_data()
    {
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("description"); // of the game with id 1, when reported

        const QString versions = QStringLiteral("POST /webservice/rest/1.0/games/versions");
        const QString details = QStringLiteral("GET /webservice/rest/1.0/games/1");
        const auto reply = [](const QJsonValue &body, int status = 200) {
            return QJsonObject{{"status", status},
                               {"body", body.isString() ? body.toString()
                                                        : QString::fromUtf8(QJsonDocument(body.toArray()).toJson())}};
        };
        const auto object = [](const QJsonObject &body) {
            return QJsonObject{{"body", QString::fromUtf8(QJsonDocument(body).toJson())}};
        };
        const QStringList both{"com.example.a", "com.example.b"};
        QTest::newRow("one slug under two ids, one id for two slugs")
            << QJsonObject{{versions, reply(QJsonArray{QJsonObject{{"slug", "com.example.a"}, {"id", 1}},
                                                       QJsonObject{{"slug", "com.example.a"}, {"id", 2}},
                                                       QJsonObject{{"slug", "com.example.b"}, {"id", 1}},
                                                       QJsonObject{{"slug", "com.unknown"}, {"id", 3}},
                                                       QJsonValue("x"), QJsonObject{{"slug", "com.example.b"}}})},
                           {details, object({{"games", QJsonArray{QJsonObject{{"id", 1}, {"description", "d"}},
                                                                  QJsonObject{{"id", 1}, {"description", "again"}}}}})}}
            << QStringList{"1", "com.example.b"} << "d";
        QTest::newRow("versions not json") << QJsonObject{{versions, reply("<html>busy</html>")}} << both << "";
        QTest::newRow("versions failed") << QJsonObject{{versions, reply("", 500)}} << both << "";
        QTest::newRow("details name another game")
            << QJsonObject{{versions, reply(QJsonArray{QJsonObject{{"slug", "com.example.a"}, {"id", 1}}})},
                           {details, object({{"id", 9}, {"description", "other"}})}}
            << both << "";
        QTest::newRow("details not json")
            << QJsonObject{{versions, reply(QJsonArray{QJsonObject{{"slug", "com.example.a"}, {"id", 1}}})},
                           {details, QJsonObject{{"body", "{\"id\":1,"}}}}
            << both << "";
    }

    void marketReplies()
    {
        QFETCH(QJsonObject, replies);
        QFETCH(QStringList, keys);
        QFETCH(QString, description);
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}, {"size", 1}},
                                            QJsonObject{{"name", "B"}, {"package", "com.example.b"}, {"size", 2}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        QVERIFY(m_market->configure({{"replies", replies}}));
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);
        QStringList got = rec.keys();
        got.sort();
        QCOMPARE(got, keys);
        QStringList packages = rec.packages();
        packages.removeDuplicates();
        QCOMPARE(packages.size(), rec.apps.size());
        if (!description.isEmpty())
            QCOMPARE(rec.app("1").at(3).toString(), description);
        QCOMPARE(rec.all.count(), 1);
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);
    }

    // An installed agent that is not running is started, not installed again.
    void startsInstalledAgent()
    {
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        QVERIFY(!agent({}).value("running").toBool());
        m_phone->resetLog();
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
        const QStringList shell = m_phone->shellCommands();
        QCOMPARE(shell.filter("am start").size(), 1);
        QVERIFY(shell.filter("pm").isEmpty());
    }

    // Without an agent and without a way to get one the listing ends empty.
    void noAgent()
    {
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /static/apk/qmx.apk",
                                                              QJsonObject{{"status", 404}, {"body", ""}}}}}}));
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.at(0).at(0).toBool(), false);
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);
        QCOMPARE(rec.all.at(0).at(0).toBool(), false);
        QCOMPARE(rec.apps.count(), 0);
        QCOMPARE(rec.maximum.count(), 0);
        QVERIFY(m_phone->shellCommands().filter("pm").isEmpty());
    }

    // A redirect that carries a short page is still a redirect: the page is
    // never taken for the agent APK.
    void downloadRedirectWithPage()
    {
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /client/download.cgi",
            QJsonObject{{"status", 302}, {"content_type", "text/html"},
                        {"headers", QJsonObject{{"Location", "/static/apk/qmx.apk"}}},
                        {"body", "<html><body>Moved</body></html>"}}}}}}));
        AndroidClient client;
        QSignalSpy ready(&client, &AndroidClient::agentApkReady);
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.at(0).at(0).toBool(), true);
        QVERIFY(client.hasAgentApk());
        QCOMPARE(m_market->requests("/static/apk/qmx.apk").size(), 1);
    }

    // Bad replies and a broken port file: no crash, no hang, no app twice.
    void badAgent_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("lookedUp");
        QTest::addColumn<int>("maximum"); // -1: never sent
        QTest::addColumn<QStringList>("packages");

        const QStringList two{"com.example.a", "com.example.b"};
        const auto fault = [](const char *command, const QJsonValue &what) {
            return compact(QJsonObject{{"faults", QJsonObject{{command, what}}}});
        };
        const auto raw = [](const QJsonValue &value) {
            return QJsonObject{{"raw", QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                                                         : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))}};
        };
        const QJsonArray careless{
            QJsonObject{{"name", 5}, {"iconName", "com.example.a"}, {"size", "abc"}, {"versionName", 7}, {"version", "x"}},
            QJsonObject{{"iconName", 12}},
            QJsonValue("text"),
            QJsonObject{{"name", "no package"}},
            QJsonObject{{"name", "again"}, {"iconName", "com.example.a"}, {"size", 10}},
            QJsonObject{{"name", "B"}, {"iconName", "com.example.b"}, {"size", -5}, {"version", 99999999999.0}},
            QJsonObject{{"name", "self"}, {"iconName", "cn.qmx.market"}}};

        QTest::newRow("list not json") << fault("cmd_genAppList", "not_json") << false << 0 << QStringList();
        QTest::newRow("list truncated") << fault("cmd_genAppList", "truncated") << false << 0 << QStringList();
        QTest::newRow("list oversized") << fault("cmd_genAppList", "oversized") << false << 0 << QStringList();
        QTest::newRow("list not a list") << fault("cmd_genAppList", raw(QJsonObject{{"a", 1}})) << false << 0
                                         << QStringList();
        QTest::newRow("mistyped members") << fault("cmd_genAppList", raw(careless)) << true << 7 << two;
        QTest::newRow("version not json") << fault("cmd_genAndroidVersion", "not_json") << true << 3 << two;
        QTest::newRow("replies in pieces") << compact({{"chunk", 7}, {"chunk_delay", 0.02}}) << true << 3 << two;
        QTest::newRow("icons silent") << fault("cmd_genIcon", "silent") << true << 3 << two;
        QTest::newRow("icons not images") << fault("cmd_genIcon", "not_json") << true << 3 << two;
        QTest::newRow("icons oversized") << fault("cmd_genIcon", "oversized") << true << 3 << two;
        QTest::newRow("handshake silent") << fault("cmd_connect", "silent") << false << -1 << QStringList();
        QTest::newRow("handshake wrong") << fault("cmd_connect", raw(QJsonObject{{"server-sig", "x"}})) << false
                                         << -1 << QStringList();
        QTest::newRow("accepts and never answers") << compact({{"silent_accept", true}}) << false << -1
                                                   << QStringList();
        QTest::newRow("port file garbage") << compact({{"port_file_text", "12ab\n"}}) << false << -1
                                           << QStringList();
        QTest::newRow("port file out of range") << compact({{"port_file_text", "70000"}}) << false << -1
                                                << QStringList();
    }

    void badAgent()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, lookedUp);
        QFETCH(int, maximum);
        QFETCH(QStringList, packages);
        installAgentOnPhone();
        QJsonObject settings = object(config);
        settings.insert("apps", QJsonArray{
            QJsonObject{{"name", "A"}, {"package", "com.example.a"}, {"size", 10}, {"version", 1}},
            QJsonObject{{"name", "B"}, {"package", "com.example.b"}, {"size", 20}, {"version", 2}}});
        configureAgent(settings);
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec, 120000);

        QCOMPARE(rec.all.at(0).at(0).toBool(), lookedUp);
        if (maximum < 0)
            QCOMPARE(rec.maximum.count(), 0);
        else
            QCOMPARE(rec.maximum.at(0).at(0).toInt(), maximum);
        QStringList got = rec.packages();
        got.sort();
        QCOMPARE(got, packages);
        for (const auto &args : rec.icon)
            QVERIFY(!QImage::fromData(args.at(1).toByteArray()).isNull());
        // A conversation that never began fetches no icons.
        if (maximum < 0)
            QCOMPARE(rec.allIcons.count(), 0);
        else
            QTRY_COMPARE(rec.allIcons.count(), 1);
        QCOMPARE(rec.all.count(), 1);
    }

    // Members of a careless list are read as far as they make sense.
    void mistypedMembersRead()
    {
        installAgentOnPhone();
        const QJsonArray list{
            QJsonObject{{"name", 5}, {"iconName", "com.example.a"}, {"size", "abc"}, {"versionName", 7}, {"version", "x"}},
            QJsonObject{{"name", "B"}, {"iconName", "com.example.b"}, {"size", -5}, {"version", 99999999999.0}}};
        configureAgent({{"faults", QJsonObject{{"cmd_genAppList", QJsonObject{{"raw",
            QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);
        const App a = rec.app("com.example.a").at(2).value<App>();
        QCOMPARE(a.appName, QStringLiteral("com.example.a"));
        QCOMPARE(a.size, QStringLiteral("未知"));
        QCOMPARE(a.version, QString());
        QCOMPARE(rec.app("com.example.a").at(1).toInt(), 0);
        QCOMPARE(rec.app("com.example.b").at(2).value<App>().size, QStringLiteral("未知"));
    }

    // The port file is pulled from the SD folder that df names; without one
    // the default folder is used as it stands, slash and all.
    void portFileFolder_data()
    {
        QTest::addColumn<QString>("df");
        QTest::addColumn<QString>("pulled");
        QTest::newRow("sdcard listed") << QString() << QStringLiteral("/mnt/sdcard/qmx-socket-adb");
        QTest::newRow("no sdcard") << QStringLiteral("Filesystem Size\n/data 5955M\n/cache 123M\n")
                                   << QStringLiteral("/mnt/sdcard//qmx-socket-adb");
    }

    void portFileFolder()
    {
        QFETCH(QString, df);
        QFETCH(QString, pulled);
        if (!df.isEmpty())
            m_phone->config({{"df", df}});
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        waitListed(client.get(), rec);
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
        QStringList paths;
        for (const QJsonValue &entry : m_phone->received()) {
            const QJsonObject e = entry.toObject();
            if (e.value("type").toString() == "sync" && e.value("op").toString() == "RECV")
                paths << e.value("path").toString();
        }
        QCOMPARE(paths, QStringList{pulled});
    }

    // stop() ends a conversation wherever it is, without waiting out its limits.
    void stopEndsPromptly_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("right after start") << "start";
        QTest::newRow("waiting for the market") << "lookup";
        QTest::newRow("fetching icons") << "icons";
    }

    void stopEndsPromptly()
    {
        QFETCH(QString, phase);
        installAgentOnPhone();
        QJsonObject settings{{"extra_apps", 40}};
        if (phase == "icons")
            settings.insert("faults", QJsonObject{{"cmd_genIcon", "silent"}});
        configureAgent(settings);
        if (phase == "lookup")
            QVERIFY(m_market->configure({{"replies", QJsonObject{{"POST /webservice/rest/1.0/games/versions",
                                                                  QJsonObject{{"body", "[]"}, {"delay_ms", 20000}}}}}}));
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start();
        if (phase == "start") {
            QElapsedTimer timer;
            timer.start();
            client->stop();
            QVERIFY(client->isFinished());
            QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(rec.apps.count(), 0);
            QCOMPARE(rec.all.count(), 0);
            return;
        }
        QVERIFY(rec.maximum.wait(30000));
        if (phase == "icons")
            QVERIFY(rec.all.wait(30000));
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_market->requests("/webservice/rest/1.0/games/versions").size(), 1, 10000);
        QVERIFY(client->isRunning());
        QElapsedTimer timer;
        timer.start();
        client->stop();
        QVERIFY(client->isFinished());
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(rec.allIcons.count() + rec.icon.count() <= 1, true);
    }

    // An adb server that takes the connection and never answers leaves every
    // adb run hanging; stop() must not wait out those runs' limits.
    void stopEndsWhileAdbHangs()
    {
        auto client = newClient();
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QByteArray realPort = qgetenv("ANDROID_ADB_SERVER_PORT");
        qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(silent.serverPort()));
        QSignalSpy asked(&silent, &QTcpServer::newConnection);
        client->start();
        const bool reached = asked.wait(10000);
        qputenv("ANDROID_ADB_SERVER_PORT", realPort);
        QVERIFY(reached);
        QElapsedTimer timer;
        timer.start();
        client->stop();
        QVERIFY(client->isFinished());
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }
};

LUMBRA_TEST_MAIN(TestAndroidClient)
#include "tst_androidclient.moc"
