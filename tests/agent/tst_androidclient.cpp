/*
 * Runs AndroidClient end to end against an adb server, a simulated phone with its agent, and the
 * market simulator, all started once by TestPeers in initTestCase. A test configures the agent
 * through its control request and the market through configure(). It then makes a client with
 * newClient(), which waits for the agent APK download, records its signals with a Recorder, calls
 * start() and waits in waitListed(). Finally it compares the signals with what the phone and
 * market logged. init() gives each test a fresh phone and a reset market serving the APK built
 * once, so tests do not depend on order. LogLengths swaps the Qt message handler to measure how
 * much of a long reply reaches the log.
 */
#include "app/paths.h"
#include "device/toolcommands.h"
#include "apps/androidclient.h"
#include "device/phone.h"
#include "device/toolrunner.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/ports.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {

// Compact JSON text of an object, used to build agent configs for the QByteArray column of
// badAgent_data.
QByteArray compact(const QJsonObject &value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

// Parses text and returns its top-level object; text that is not an object, or does not parse,
// gives an empty object.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The longest debug message that begins with one of the prefixes, while installed.
class LogLengths
{
public:
    // Installs handle() as the message handler and keeps the old handler, both to forward to and
    // to restore. All state is static, so only one LogLengths should be alive at a time: a second
    // would record handle itself as the previous handler.
    explicit LogLengths(const QStringList &prefixes)
    {
        QMutexLocker lock(&s_mutex);
        s_prefixes = prefixes;
        // Results of an earlier instance are cleared, so longest() reports only messages logged
        // while this one is installed.
        s_longest.clear();
        s_previous = qInstallMessageHandler(handle);
    }
    // Putting the previous handler back ends the recording; longest() still answers from the
    // tables afterwards.
    ~LogLengths() { qInstallMessageHandler(s_previous); }
    static int longest(const QString &prefix)
    {
        QMutexLocker lock(&s_mutex);
        // -1 when no message with that prefix was seen.
        return s_longest.value(prefix, -1);
    }

private:
    // Qt can call the handler from any thread, so the tables are locked. The lock is released
    // before forwarding, so the previous handler runs unlocked.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            // Every matching prefix is updated, so one message can count under several prefixes;
            // the length is the whole message in UTF-16 units, prefix included.
            QMutexLocker lock(&s_mutex);
            for (const QString &prefix : std::as_const(s_prefixes)) {
                if (message.startsWith(prefix))
                    s_longest[prefix] = qMax(s_longest.value(prefix, -1), int(message.size()));
            }
        }
        // Megabytes of list text would flood the test's own output.
        if (message.size() <= 4096)
            s_previous(type, context, message);
    }
    // Inline statics give the plain-function handler a place to keep its state, since
    // qInstallMessageHandler takes no context pointer.
    static inline QMutex s_mutex;
    static inline QStringList s_prefixes;
    static inline QHash<QString, int> s_longest;
    static inline QtMessageHandler s_previous = nullptr;
};

// Every signal of one client, recorded.
struct Recorder
{
    // Each spy connects in the constructor, so a Recorder sees only signals emitted after it is
    // made. Tests that start a client more than once make a new Recorder before each start().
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
        // Argument 0 of each gotApp is the key: the market id for a known game, otherwise the
        // package name, as describesGames shows.
        for (const auto &args : apps)
            out << args.at(0).toString();
        return out;
    }
    // Arguments of the first gotApp with this key, or an empty list when none matches.
    QList<QVariant> app(const QString &key) const
    {
        for (const auto &args : apps)
            if (args.at(0).toString() == key)
                return args;
        return {};
    }
    // Package names from each App argument, with repeats kept; marketReplies counts on that to
    // spot an app reported twice.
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
// Far above what any well-behaved reply of these tests takes, even on a
// loaded machine under sanitizers.
constexpr int badAgentReplyCapMs = 5000;

// The fixture keeps the peers and the APK builder for the whole run. m_phone and m_market point at
// objects obtained from m_peers.
class TestAndroidClient : public QObject
{
    Q_OBJECT

    TestPeers m_peers;
    MarketSim *m_market = nullptr;
    // Replaced by usePhone, which asks m_peers to remove the previous phone first. It is cleared
    // in cleanupTestCase before the peers stop.
    SimPhone *m_phone = nullptr;
    ApkBuilder m_builder;
    // Path of the agent APK built once in initTestCase. The market serves it after each init(),
    // and installAgentOnPhone puts it straight on the phone.
    QString m_agentApk;

    // POSTs a JSON body to the simulated agent's control path and returns the reply as an object.
    // A status other than 200 only warns, so callers get an empty object and fail on whatever they
    // check next.
    QJsonObject agent(const QJsonObject &body)
    {
        int status = 0;
        const QByteArray reply = m_phone->request("POST", QStringLiteral("/agent"),
                                                  QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
        if (status != 200)
            qWarning() << "agent control answered" << status << reply;
        return object(reply);
    }

    // Wrapping under "config" sets the agent's behaviour for the next conversation, such as its
    // apps, faults, delays and port file text.
    void configureAgent(const QJsonObject &config) { agent({{"config", config}}); }

    // An empty body returns the agent's state. Each entry of its requests is an array whose first
    // element is a command name, so the result lists the commands in the order received.
    QStringList agentCommands()
    {
        QStringList out;
        for (const QJsonValue &r : agent({}).value("requests").toArray())
            out << r.toArray().at(0).toString();
        return out;
    }

    // The phone paths pulled with adb's sync protocol.
    QStringList pulls()
    {
        QStringList paths;
        // Among everything the phone logged, only sync RECV entries are pulls. portFileFolder and
        // portFileNotAFile expect none, since the port file is read with cat.
        for (const QJsonValue &entry : m_phone->received()) {
            const QJsonObject e = entry.toObject();
            if (e.value("type").toString() == "sync" && e.value("op").toString() == "RECV")
                paths << e.value("path").toString();
        }
        return paths;
    }

    QStringList phonePackages()
    {
        QStringList out;
        for (const QJsonValue &a : m_phone->state().value("apps").toArray())
            out << a.toObject().value("package").toString();
        return out;
    }

    // A QVERIFY in a helper returns only from the helper: the failure is recorded, but the calling
    // test goes on.
    void installAgentOnPhone() { QVERIFY(!m_phone->addApp(m_agentApk).isEmpty()); }

    // The client once its download of the agent APK has been read.
    std::unique_ptr<AndroidClient> newClient()
    {
        // A new client fetches the agent APK by itself, as the market requests in
        // installsMissingAgent show. agentApkReady is awaited only when the APK is not there yet,
        // for up to 30 s, and a timeout is not a failure here.
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        if (!client->hasAgentApk())
            ready.wait(30000);
        return client;
    }

    // A fresh phone of this kind in place of the last one.
    void usePhone(const TestPeers::Phone &kind)
    {
        // Removing before adding keeps a single phone attached, so Phone::instance() cannot find
        // the old one.
        m_peers.removePhone(m_phone);
        m_phone = m_peers.addPhone(kind);
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
    }

    static void waitListed(AndroidClient *client, Recorder &rec, int timeoutMs = 60000)
    {
        // gotAllApps may have fired before the wait begins, so the count is checked first.
        // isFinished is then polled, because the conversation can still be winding down after the
        // signal.
        QVERIFY(rec.all.count() > 0 || rec.all.wait(timeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), timeoutMs);
    }

private slots:
    void initTestCase()
    {
        TestPeers::Options peers;
        peers.market = true;
        peers.agentPort = true;
        // market and agentPort ask TestPeers to start the market simulator and to give the agent a
        // port; a failure reports the peers' own error.
        QVERIFY2(m_peers.start(peers), qPrintable(m_peers.error()));
        m_market = m_peers.market();
        // The APK carries the one package name agentPackageRefusal accepts, so the client takes it
        // for the agent.
        m_agentApk = m_builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("游戏助手"), 3,
                                      QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!m_agentApk.isEmpty(), qPrintable(m_builder.error()));
    }

    void init()
    {
        usePhone(TestPeers::Phone());
        QVERIFY(m_phone);
        // Tells the app-wide Phone singleton that this serial is connected, so
        // Phone::instance().handle() passed to start() names the new phone.
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        // reset() clears earlier configuration and request logs, which the requests() checks rely
        // on; the APK is then served again.
        QVERIFY(m_market->reset());
        QVERIFY(m_market->configure({{"agent_apk", m_agentApk}}));
    }

    void cleanupTestCase()
    {
        // Cleared before stop() so nothing touches the phone after its peers are gone.
        m_phone = nullptr;
        m_peers.stop();
    }

    // A phone without the agent gets it from the market, installed and
    // started, and is then listed.
    void installsMissingAgent()
    {
        // One app in the agent's list, while the agent itself is not on the phone yet.
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "飞鸟"}, {"package", "com.example.bird"},
                                                         {"size", 2048000}, {"versionName", "2.1"},
                                                         {"version", 21}}}}});
        QVERIFY(!phonePackages().contains("cn.qmx.market"));
        auto client = newClient();
        QVERIFY(client->hasAgentApk());
        // Both the download page and the APK path were requested before start(), because newClient
        // waited for agentApkReady.
        QVERIFY(!m_market->requests("/client/download.cgi").isEmpty());
        QVERIFY(!m_market->requests("/static/apk/qmx.apk").isEmpty());
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);

        QVERIFY(phonePackages().contains("cn.qmx.market"));
        const QStringList shell = m_phone->shellCommands();
        // The agent is launched with am start of its activity at least once.
        QVERIFY(shell.filter("am start -n cn.qmx.market/.activity.PcMobileActivity").size() >= 1);
        // The install may come with the pm argument quoted or not, so both spellings are accepted.
        QVERIFY(!shell.filter("pm 'install'").isEmpty() || !shell.filter("pm install").isEmpty());
        QCOMPARE(rec.all.takeFirst().at(0).toBool(), true);
        QCOMPARE(rec.keys(), QStringList{"com.example.bird"});
        QCOMPARE(rec.clear.count(), 1);
        // With no api_level in the config the version is expected to be 19; listsApps sets 17 to
        // see it change.
        QCOMPARE(rec.version.at(0).at(0).toString(), QStringLiteral("19"));
    }

    // What the view receives from an agent that is already running.
    void listsApps()
    {
        installAgentOnPhone();
        // api_level 17 must reach both the version signal and the apilevel query of the market
        // lookup.
        configureAgent({{"api_level", "17"},
                        {"apps", QJsonArray{
                            QJsonObject{{"name", "零"}, {"package", "com.example.zero"}, {"size", 0},
                                        {"versionName", "1.0"}, {"version", 1}},
                            QJsonObject{{"name", "大"}, {"package", "com.example.big"}, {"size", 3145728},
                                        {"versionName", "3.0"}, {"version", 40000}}}}});
        // Starting the agent here means the client only has to connect: no install, no am start.
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        // Icons can still be arriving after the listing ends, so their final signal is polled for.
        QTRY_COMPARE(rec.allIcons.count(), 1);

        // The agent's own entry is counted but never shown.
        QCOMPARE(rec.maximum.at(0).at(0).toInt(), 3);
        QVERIFY(!rec.packages().contains("cn.qmx.market"));
        // maximum is 3, the two configured apps plus the agent's own entry, while only two apps
        // are shown.
        QCOMPARE(rec.apps.count(), 2);
        const auto zero = rec.app("com.example.zero");
        // Size 0 shows the placeholder text, as appsFromList does in the protocol test.
        QCOMPARE(zero.at(2).value<App>().size, QStringLiteral("未知"));
        QCOMPARE(zero.at(2).value<App>().appName, QStringLiteral("零"));
        QVERIFY(!zero.at(2).value<App>().icon.isEmpty()); // the stand-in until the real one comes
        // An app the market does not know has an empty description.
        QCOMPARE(zero.at(3).toString(), QString());
        const auto big = rec.app("com.example.big");
        // Argument 1 is the version code, 40000 here.
        QCOMPARE(big.at(1).toInt(), 40000);
        QCOMPARE(big.at(2).value<App>().size, formatSize("3145728"));
        QCOMPARE(rec.version.at(0).at(0).toString(), QStringLiteral("17"));
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);

        // Real icons, each whole and distinct.
        QCOMPARE(rec.icon.count(), 2);
        // Each icon must start with the PNG signature, end with the end chunk and decode, so no
        // icon is cut short or merged with another.
        QSet<QByteArray> icons;
        for (const auto &args : rec.icon) {
            const QByteArray bytes = args.at(1).toByteArray();
            QVERIFY(bytes.startsWith("\x89PNG") && bytes.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8)));
            QVERIFY(!QImage::fromData(bytes).isNull());
            icons.insert(bytes);
        }
        // Two distinct icons show each app got its own reply rather than one shared copy.
        QCOMPARE(icons.size(), 2);
        // Handshake, version and list, one icon request per shown app, then close; no icon is
        // asked for the agent itself.
        QCOMPARE(agentCommands(), (QStringList{"cmd_connect", "cmd_genAndroidVersion", "cmd_genAppList",
                                               "cmd_genIcon", "cmd_genIcon", "cmd_close"}));

        // The versions lookup.
        const QJsonArray lookups = m_market->requests("/webservice/rest/1.0/games/versions");
        // Exactly one versions lookup per listing.
        QCOMPARE(lookups.size(), 1);
        const QJsonObject lookup = lookups.at(0).toObject();
        QCOMPARE(lookup.value("method").toString(), QStringLiteral("POST"));
        // The query carries the channel and the API level the agent reported, 17.
        QCOMPARE(lookup.value("path").toString(),
                 QStringLiteral("/webservice/rest/1.0/games/versions?ch=DOWNLOAD_VIA_WWW_WEB&apilevel=17"));
        QCOMPARE(MarketSim::header(lookup, "x-client-type"), QStringLiteral("QMX_PC"));
        QCOMPARE(MarketSim::header(lookup, "Content-Type"), QStringLiteral("application/json"));
        // The body lists the two shown apps with their version codes, not the agent.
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
        // Four apps; the first 'known' of them are games the market knows under ids 5001, 5002 and
        // so on.
        for (int i = 1; i <= 4; ++i) {
            const QString package = QStringLiteral("com.example.game%1").arg(i);
            apps.append(QJsonObject{{"name", QStringLiteral("游戏%1").arg(i)}, {"package", package},
                                    {"size", 1000 * i}, {"versionName", "1.0"}, {"version", i}});
            // The market's games are keyed by package, each with an id, a size and a description.
            if (i <= known)
                games.insert(package, QJsonObject{{"id", 5000 + i}, {"size", "12.5M"},
                                                  {"description", QStringLiteral("描述 %1").arg(i)}});
        }
        configureAgent({{"apps", apps}});
        QVERIFY(m_market->configure({{"games", games}}));
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);

        QStringList expectedKeys;
        // Known games are keyed by market id, the rest by package.
        for (int i = 1; i <= 4; ++i)
            expectedKeys << (i <= known ? QString::number(5000 + i) : QStringLiteral("com.example.game%1").arg(i));
        QStringList keys = rec.keys();
        keys.sort();
        expectedKeys.sort();
        QCOMPARE(keys, expectedKeys);
        // A known game keeps the agent's version code but takes size and description from the
        // market; game 1, for example, gets id 5001, size 12.5M and its description.
        for (int i = 1; i <= known; ++i) {
            const auto args = rec.app(QString::number(5000 + i));
            QCOMPARE(args.at(1).toInt(), i);
            QCOMPARE(args.at(2).value<App>().packageName, QStringLiteral("com.example.game%1").arg(i));
            QCOMPARE(args.at(2).value<App>().size, QStringLiteral("12.5M"));
            QCOMPARE(args.at(3).toString(), QStringLiteral("描述 %1").arg(i));
        }
        // The prefix /games/5 matches the single details request. Its ids are joined by commas, so
        // one known game gives no comma and three give two.
        const QJsonArray details = m_market->requests("/webservice/rest/1.0/games/5");
        QCOMPARE(details.size(), 1);
        const QString path = details.at(0).toObject().value("path").toString();
        QVERIFY2(path.endsWith("?full=true"), qPrintable(path));
        QCOMPARE(path.count(','), known - 1);

        // The next conversation describes the same games without asking again.
        QVERIFY(m_market->reset());
        // After reset() the request log is empty again, so the checks below see only the second
        // listing.
        QVERIFY(m_market->configure({{"games", games}}));
        Recorder again(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), again);
        QCOMPARE(again.apps.count(), 4);
        // The description comes from what the first listing kept.
        QCOMPARE(again.app("5001").at(3).toString(), QStringLiteral("描述 1"));
        // No details request is made for games already described.
        QVERIFY(m_market->requests("/webservice/rest/1.0/games/5").isEmpty());
        // The versions lookup is still made on every listing.
        QCOMPARE(m_market->requests("/webservice/rest/1.0/games/versions").size(), 1);

        // Until the view asks for a fresh look.
        client->clearDescriptions();
        // clearDescriptions() drops what was kept, so this listing must ask for details again.
        Recorder fresh(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), fresh);
        // One fresh details request, and the same description as before.
        QCOMPARE(m_market->requests("/webservice/rest/1.0/games/5").size(), 1);
        QCOMPARE(fresh.app("5001").at(3).toString(), QStringLiteral("描述 1"));
    }

    // Whatever the market answers, every listed app is reported once.
    void marketReplies_data()
    {
        // Each row replaces market replies keyed by method and path, then names the keys expected
        // and, when not empty, the description of game 1.
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("description"); // of the game with id 1, when reported

        const QString versions = QStringLiteral("POST /webservice/rest/1.0/games/versions");
        const QString details = QStringLiteral("GET /webservice/rest/1.0/games/1");
        // Builds a canned reply: a string body is sent as it stands, any other value as the JSON
        // text of an array; status defaults to 200.
        const auto reply = [](const QJsonValue &body, int status = 200) {
            return QJsonObject{{"status", status},
                               {"body", body.isString() ? body.toString()
                                                        : QString::fromUtf8(QJsonDocument(body.toArray()).toJson())}};
        };
        // An object body as JSON text, with the default status.
        const auto object = [](const QJsonObject &body) {
            return QJsonObject{{"body", QString::fromUtf8(QJsonDocument(body).toJson())}};
        };
        // The keys of a listing in which the market identified no game: both apps by package.
        const QStringList both{"com.example.a", "com.example.b"};
        // Links run both ways: com.example.a maps to ids 1 and 2, and id 1 also to com.example.b.
        // The expected keys show a reported once under id 1 and b by its package. Of the two
        // details for id 1, the first description "d" is kept.
        QTest::newRow("one slug under two ids, one id for two slugs")
            << QJsonObject{{versions, reply(QJsonArray{QJsonObject{{"slug", "com.example.a"}, {"id", 1}},
                                                       QJsonObject{{"slug", "com.example.a"}, {"id", 2}},
                                                       QJsonObject{{"slug", "com.example.b"}, {"id", 1}},
                                                       QJsonObject{{"slug", "com.unknown"}, {"id", 3}},
                                                       QJsonValue("x"), QJsonObject{{"slug", "com.example.b"}}})},
                           {details, object({{"games", QJsonArray{QJsonObject{{"id", 1}, {"description", "d"}},
                                                                  QJsonObject{{"id", 1}, {"description", "again"}}}}})}}
            << QStringList{"1", "com.example.b"} << "d";
        // A versions reply that is not JSON leaves both apps listed by package.
        QTest::newRow("versions not json") << QJsonObject{{versions, reply("<html>busy</html>")}} << both << "";
        // A failed versions request with an empty body ends the same way.
        QTest::newRow("versions failed") << QJsonObject{{versions, reply("", 500)}} << both << "";
        // Details that name id 9 when 1 was asked for leave app a unmatched, so it is listed by
        // package despite the versions reply.
        QTest::newRow("details name another game")
            << QJsonObject{{versions, reply(QJsonArray{QJsonObject{{"slug", "com.example.a"}, {"id", 1}}})},
                           {details, object({{"id", 9}, {"description", "other"}})}}
            << both << "";
        // Truncated details JSON also leaves both apps by package.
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
        // A running agent, so only the market replies vary between rows.
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        // These replies override the market's normal answers for the listed paths only.
        QVERIFY(m_market->configure({{"replies", replies}}));
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        // Keys are sorted because the order in which apps are reported is not fixed.
        QStringList got = rec.keys();
        got.sort();
        QCOMPARE(got, keys);
        QStringList packages = rec.packages();
        packages.removeDuplicates();
        // Removing repeats must not shrink the list, so each package was reported once.
        QCOMPARE(packages.size(), rec.apps.size());
        if (!description.isEmpty())
            QCOMPARE(rec.app("1").at(3).toString(), description);
        // However the market answers, the listing ends with one gotAllApps(true).
        QCOMPARE(rec.all.count(), 1);
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);
    }

    // An installed agent that is not running is started, not installed again.
    void startsInstalledAgent()
    {
        // The agent is installed but not started.
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        // The control reply shows running false before the client starts.
        QVERIFY(!agent({}).value("running").toBool());
        // Clears the shell log so the install done by addApp does not count below.
        m_phone->resetLog();
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
        const QStringList shell = m_phone->shellCommands();
        // Exactly one am start, and no pm command at all, so the agent is not reinstalled.
        QCOMPARE(shell.filter("am start").size(), 1);
        QVERIFY(shell.filter("pm").isEmpty());
    }

    // Without an agent and without a way to get one the listing ends empty.
    void noAgent()
    {
        // The APK download answers 404, so the client has no agent to install.
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /static/apk/qmx.apk",
                                                              QJsonObject{{"status", 404}, {"body", ""}}}}}}));
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        // agentApkReady must fire and report false.
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.at(0).at(0).toBool(), false);
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        // The listing still ends, with gotAllApps(false). Nothing is counted, no app is sent and
        // nothing is installed.
        QCOMPARE(rec.all.at(0).at(0).toBool(), false);
        QCOMPARE(rec.apps.count(), 0);
        QCOMPARE(rec.maximum.count(), 0);
        QVERIFY(m_phone->shellCommands().filter("pm").isEmpty());
    }

    // A redirect that carries a short page is still a redirect: the page is
    // never taken for the agent APK.
    void downloadRedirectWithPage()
    {
        // A 302 with an HTML page and a Location pointing to the APK path.
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /client/download.cgi",
            QJsonObject{{"status", 302}, {"content_type", "text/html"},
                        {"headers", QJsonObject{{"Location", "/static/apk/qmx.apk"}}},
                        {"body", "<html><body>Moved</body></html>"}}}}}}));
        AndroidClient client;
        QSignalSpy ready(&client, &AndroidClient::agentApkReady);
        QVERIFY(ready.wait(30000));
        // The client followed the redirect and holds the APK.
        QCOMPARE(ready.at(0).at(0).toBool(), true);
        QVERIFY(client.hasAgentApk());
        // The APK path is fetched exactly once, so the page body was not taken for the file.
        QCOMPARE(m_market->requests("/static/apk/qmx.apk").size(), 1);
    }

    // Bad replies and a broken port file: no crash, no hang, no app twice.
    void badAgent_data()
    {
        // config is the agent's settings as JSON text. lookedUp is the expected flag of
        // gotAllApps, maximum the expected count, and packages the apps that must be reported.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("lookedUp");
        QTest::addColumn<int>("maximum"); // -1: never sent
        QTest::addColumn<QStringList>("packages");

        // The two apps every badAgent row configures.
        const QStringList two{"com.example.a", "com.example.b"};
        // A config with one fault for one command, as compact JSON.
        const auto fault = [](const char *command, const QJsonValue &what) {
            return compact(QJsonObject{{"faults", QJsonObject{{command, what}}}});
        };
        // A fault whose value is this exact JSON text, which the agent sends in place of its
        // reply, as mistypedMembersRead shows.
        const auto raw = [](const QJsonValue &value) {
            return QJsonObject{{"raw", QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                                                         : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))}};
        };
        // Seven elements: a mistyped a, a numeric iconName, a string, one without a package, a
        // second a, b with a negative size and a version beyond int, and the agent itself.
        const QJsonArray careless{
            QJsonObject{{"name", 5}, {"iconName", "com.example.a"}, {"size", "abc"}, {"versionName", 7}, {"version", "x"}},
            QJsonObject{{"iconName", 12}},
            QJsonValue("text"),
            QJsonObject{{"name", "no package"}},
            QJsonObject{{"name", "again"}, {"iconName", "com.example.a"}, {"size", 10}},
            QJsonObject{{"name", "B"}, {"iconName", "com.example.b"}, {"size", -5}, {"version", 99999999999.0}},
            QJsonObject{{"name", "self"}, {"iconName", "cn.qmx.market"}}};

        // A list that cannot be read ends the listing with gotAllApps(false) and a maximum of 0.
        QTest::newRow("list not json") << fault("cmd_genAppList", "not_json") << false << 0 << QStringList();
        QTest::newRow("list truncated") << fault("cmd_genAppList", "truncated") << false << 0 << QStringList();
        // A list over its limit is handled like a broken one: nothing listed.
        QTest::newRow("list oversized") << fault("cmd_genAppList", "oversized") << false << 0 << QStringList();
        QTest::newRow("list not a list") << fault("cmd_genAppList", raw(QJsonObject{{"a", 1}})) << false << 0
                                         << QStringList();
        // maximum counts all seven elements, yet only a and b are reported, each once.
        QTest::newRow("mistyped members") << fault("cmd_genAppList", raw(careless)) << true << 7 << two;
        // A bad version reply does not stop the listing.
        QTest::newRow("version not json") << fault("cmd_genAndroidVersion", "not_json") << true << 3 << two;
        // Replies sent in 7-byte pieces 0.02 s apart must be put back together.
        QTest::newRow("replies in pieces") << compact({{"chunk", 7}, {"chunk_delay", 0.02}}) << true << 3 << two;
        // Icons that never come, are not images or are too big still leave both apps listed; the
        // icon checks below demand that any delivered icon decodes.
        QTest::newRow("icons silent") << fault("cmd_genIcon", "silent") << true << 3 << two;
        QTest::newRow("icons not images") << fault("cmd_genIcon", "not_json") << true << 3 << two;
        QTest::newRow("icons oversized") << fault("cmd_genIcon", "oversized") << true << 3 << two;
        // A byte every 400 ms never makes the pause that ends a reply.
        QTest::newRow("list trickles") << fault("cmd_genAppList", "trickle") << false << 0 << QStringList();
        // A trickling icon reply is given up, yet the listing itself succeeds.
        QTest::newRow("icons trickle") << fault("cmd_genIcon", "trickle") << true << 3 << two;
        // Without a valid handshake the conversation never begins: maximum is never sent (-1).
        QTest::newRow("handshake silent") << fault("cmd_connect", "silent") << false << -1 << QStringList();
        QTest::newRow("handshake wrong") << fault("cmd_connect", raw(QJsonObject{{"server-sig", "x"}})) << false
                                         << -1 << QStringList();
        // An agent that accepts the connection and never answers ends the same way.
        QTest::newRow("accepts and never answers") << compact({{"silent_accept", true}}) << false << -1
                                                   << QStringList();
        // Port file text that is not a port leaves the client nothing to connect to.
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
        // The row's config gains the two apps every row lists.
        QJsonObject settings = object(config);
        // Version codes 1 and 2 give the lookup something to send for each app.
        settings.insert("apps", QJsonArray{
            QJsonObject{{"name", "A"}, {"package", "com.example.a"}, {"size", 10}, {"version", 1}},
            QJsonObject{{"name", "B"}, {"package", "com.example.b"}, {"size", 20}, {"version", 2}}});
        configureAgent(settings);
        // Started here so every row begins with a running agent.
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        // A silent or trickling agent is given up at the reply limit: a short
        // one ends the same way without the test sitting out the real one.
        client->setReplyTimeCap(badAgentReplyCapMs);
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        // Twice the usual wait, since silent replies are waited out up to the shortened cap.
        waitListed(client.get(), rec, 120000);
        // waitListed's failures return only from the helper, so the test stops here rather than
        // reading signals that never came.
        if (QTest::currentTestFailed())
            return;

        // The flag tells whether the market lookup happened, which only a readable list allows.
        QCOMPARE(rec.all.at(0).at(0).toBool(), lookedUp);
        // -1 in the row means no maximum signal may have been sent at all.
        if (maximum < 0)
            QCOMPARE(rec.maximum.count(), 0);
        else
            QCOMPARE(rec.maximum.at(0).at(0).toInt(), maximum);
        QStringList got = rec.packages();
        got.sort();
        QCOMPARE(got, packages);
        // Whatever the faults, every icon that is delivered must decode.
        for (const auto &args : rec.icon)
            QVERIFY(!QImage::fromData(args.at(1).toByteArray()).isNull());
        // A conversation that never began fetches no icons.
        if (maximum < 0)
            QCOMPARE(rec.allIcons.count(), 0);
        else
            QTRY_COMPARE(rec.allIcons.count(), 1);
        // Exactly one gotAllApps per conversation, even with faults.
        QCOMPARE(rec.all.count(), 1);
    }

    // Members of a careless list are read as far as they make sense.
    void mistypedMembersRead()
    {
        installAgentOnPhone();
        // The same mistyped a and b as in the careless list, sent alone.
        const QJsonArray list{
            QJsonObject{{"name", 5}, {"iconName", "com.example.a"}, {"size", "abc"}, {"versionName", 7}, {"version", "x"}},
            QJsonObject{{"name", "B"}, {"iconName", "com.example.b"}, {"size", -5}, {"version", 99999999999.0}}};
        // The raw fault makes the agent send this list as its app list reply.
        configureAgent({{"faults", QJsonObject{{"cmd_genAppList", QJsonObject{{"raw",
            QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        const App a = rec.app("com.example.a").at(2).value<App>();
        // A name that is not a string falls back to the package name.
        QCOMPARE(a.appName, QStringLiteral("com.example.a"));
        QCOMPARE(a.size, QStringLiteral("未知"));
        QCOMPARE(a.version, QString());
        // The version "x" reads as 0, the unreadable size shows the placeholder text and the
        // numeric versionName an empty string.
        QCOMPARE(rec.app("com.example.a").at(1).toInt(), 0);
        // A negative size shows the placeholder text too.
        QCOMPARE(rec.app("com.example.b").at(2).value<App>().size, QStringLiteral("未知"));
    }

    // The port file is pulled from the SD folder that df names; without one
    // the default folder is used as it stands, slash and all.
    void portFileFolder_data()
    {
        QTest::addColumn<QString>("df");
        QTest::addColumn<QString>("pulled");
        // An empty df keeps the phone's own df output, which the row expects to name /mnt/sdcard.
        QTest::newRow("sdcard listed") << QString() << QStringLiteral("/mnt/sdcard/qmx-socket-adb");
        // With no SD line the default folder keeps its trailing slash before the file name, hence
        // the double slash.
        QTest::newRow("no sdcard") << QStringLiteral("Filesystem Size\n/data 5955M\n/cache 123M\n")
                                   << QStringLiteral("/mnt/sdcard//qmx-socket-adb");
    }

    void portFileFolder()
    {
        QFETCH(QString, df);
        QFETCH(QString, pulled);
        // Only the second row changes the phone's df output.
        if (!df.isEmpty())
            m_phone->config({{"df", df}});
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
        // Read with cat, never pulled: exec first, the shell on a phone without it.
        const QString quoted = QLatin1Char('\'') + pulled + QLatin1Char('\'');
        // The path is single-quoted, and the first exec: service run must be this cat.
        QCOMPARE(m_phone->services().filter("exec:").first(), QStringLiteral("exec:cat ") + quoted);
        // The shell run must use the same quoted path.
        QCOMPARE(m_phone->shellCommands().filter("cat ").first(), QStringLiteral("cat ") + quoted);
        // No sync pull of the port file happened.
        QVERIFY(pulls().isEmpty());
    }

    // Whatever lies where the port file should be, only a few bytes of it are
    // read and nothing of it lands on the PC.
    void portFileNotAFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        // A folder holding a 4000000-byte file where the port file should be.
        QTest::newRow("a folder with a big file") << QStringLiteral("/mnt/sdcard/qmx-socket-adb/big.bin") << 4000000;
        // A real port file padded to 30000000 bytes.
        QTest::newRow("a port with megabytes after it") << QStringLiteral("/mnt/sdcard/qmx-socket-adb") << 30000000;
    }

    void portFileNotAFile()
    {
        QFETCH(QString, path);
        QFETCH(int, size);
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        // The port the agent listens on, so the padded file still names it.
        const int port = agent({{"action", "start"}}).value("port").toInt();
        QVERIFY(port > 0);
        // For the folder row, the agent's port file is removed first so that a folder can take its
        // path.
        if (path.endsWith("big.bin"))
            QVERIFY(ToolRunner::collect(adbCommand(Phone::instance().handle(), {"shell", "rm", "/mnt/sdcard/qmx-socket-adb"}), 15000).isEmpty());
        // The port and a newline, then blanks up to the row's size.
        QByteArray content = QByteArray::number(port) + '\n';
        content.append(QByteArray(size - content.size(), ' '));
        // putFile writes the file on the phone; for the folder row this creates the folder with
        // big.bin inside.
        QVERIFY(m_phone->putFile(path, content));
        // Clears the phone log so pulls() sees only this listing.
        m_phone->resetLog();
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);

        // Nothing was pulled over sync.
        QVERIFY(pulls().isEmpty());
        // Hidden entries and subfolders are included, so no copy can hide in the client's data
        // folder.
        QDirIterator files(dataFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!file.contains("qmx-socket-adb") && !file.endsWith("big.bin"), qPrintable(file));
            // No file there exceeds 1000000 bytes, far below either row's size.
            QVERIFY2(QFileInfo(file).size() < 1000000, qPrintable(file));
        }
        // Started again, the agent writes a proper port file and is reached.
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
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
        // 40 extra apps make the conversation long enough to stop it in the middle.
        QJsonObject settings{{"extra_apps", 40}};
        // A silent icon reply holds the icons phase open.
        if (phase == "icons")
            settings.insert("faults", QJsonObject{{"cmd_genIcon", "silent"}});
        configureAgent(settings);
        // The versions reply is delayed by 20 s, so stop() lands while the lookup is pending.
        if (phase == "lookup")
            QVERIFY(m_market->configure({{"replies", QJsonObject{{"POST /webservice/rest/1.0/games/versions",
                                                                  QJsonObject{{"body", "[]"}, {"delay_ms", 20000}}}}}}));
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        // Stopped at once: finished within 2 s, with no app and no gotAllApps.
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
        // maximum means the list was read. The icons row then waits for the end of the listing,
        // the lookup row for its request to reach the market.
        QVERIFY(rec.maximum.wait(30000));
        // In the icons phase gotAllApps has come while icon replies are still outstanding.
        if (phase == "icons")
            QVERIFY(rec.all.wait(30000));
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_market->requests("/webservice/rest/1.0/games/versions").size(), 1, 10000);
        // The conversation must still be going when stop() is called.
        QVERIFY(client->isRunning());
        QElapsedTimer timer;
        timer.start();
        client->stop();
        QVERIFY(client->isFinished());
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        // At most one icon signal may have come out before the stop.
        QCOMPARE(rec.allIcons.count() + rec.icon.count() <= 1, true);
    }

    // An adb server that takes the connection and never answers leaves every
    // adb run hanging; stop() must not wait out those runs' limits.
    void stopEndsWhileAdbHangs()
    {
        // newClient runs first, so the APK download finishes against the real adb setup before the
        // variable changes.
        auto client = newClient();
        // A local listener that accepts connections and never writes plays the adb server.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QByteArray realPort = qgetenv("ANDROID_ADB_SERVER_PORT");
        // adb clients read the server port from ANDROID_ADB_SERVER_PORT, so runs started now reach
        // the silent listener.
        qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(silent.serverPort()));
        QSignalSpy asked(&silent, &QTcpServer::newConnection);
        client->start(Phone::instance().handle());
        // The wait ends once the client's first adb run connects.
        const bool reached = asked.wait(10000);
        // The real port goes back before QVERIFY can return early and leave the environment
        // changed.
        qputenv("ANDROID_ADB_SERVER_PORT", realPort);
        QVERIFY(reached);
        QElapsedTimer timer;
        timer.start();
        client->stop();
        QVERIFY(client->isFinished());
        // stop() must return within 3 s although every adb run is stuck.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    // A list of 1,500 apps is far over one read of the socket: it arrives
    // whole, and the log keeps only the start of it.
    void listsManyApps()
    {
        installAgentOnPhone();
        // 1500 extra apps with 8-pixel icons; with the agent's own entry, maximum is 1501.
        configureAgent({{"extra_apps", 1500}, {"icon_side", 8}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        // Installed before the client exists, so the list line is measured from the start.
        LogLengths log({"genAppList:", "AndroidClient::getApp"});
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec, 120000);
        // Icons for 1500 apps can take long, hence the longer poll.
        QTRY_COMPARE_WITH_TIMEOUT(rec.allIcons.count(), 1, 120000);

        // 1500 apps plus the agent's own entry.
        QCOMPARE(rec.maximum.at(0).at(0).toInt(), 1501);
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);
        QSet<QString> packages;
        for (const QString &package : rec.packages())
            packages.insert(package);
        QCOMPARE(rec.apps.count(), 1500);
        QCOMPARE(packages.size(), 1500);
        // Names run from 0001 to 1500, four digits each, so the first and last names prove nothing
        // was lost.
        QVERIFY(packages.contains("com.sim.app0001") && packages.contains("com.sim.app1500"));
        QCOMPARE(rec.app("com.sim.app1500").at(2).value<App>().appName, QStringLiteral("模拟应用 1500"));
        // One icon per shown app.
        QCOMPARE(rec.icon.count(), 1500);
        const int logged = LogLengths::longest("genAppList:");
        // The list line holds more than 100 characters, so it was logged, yet stays under 1100,
        // the excerpt and not the whole list.
        QVERIFY2(logged > 100 && logged < 1100, qPrintable(QString::number(logged)));
    }

    // An agent that takes its time with the first answer is waited for, not
    // started again and reinstalled; a freshly installed one neither.
    void slowHandshake_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("agent running") << true;
        QTest::newRow("agent installed now") << false;
    }

    void slowHandshake()
    {
        QFETCH(bool, running);
        // The agent answers cmd_connect only after 3 s.
        configureAgent({{"connect_delay", 3.0},
                        {"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        if (running) {
            installAgentOnPhone();
            QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        }
        // Clears the shell log so only this listing's am start and pm commands are counted.
        m_phone->resetLog();
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
        const QStringList shell = m_phone->shellCommands();
        // A running agent gets no am start and no install. An agent not yet installed is installed
        // once and started twice, as the row expects.
        QCOMPARE(shell.filter("am start").size(), running ? 0 : 2);
        // The pattern matches pm install at the start of a command, with or without a quote before
        // install.
        QCOMPARE(shell.filter(QRegularExpression("^pm '?install")).size(), running ? 0 : 1);
        // A single cmd_connect reaches the agent, so the slow answer was waited for, not asked
        // again.
        QCOMPARE(agentCommands().count("cmd_connect"), 1);
    }

    // A download that failed is tried again when the next listing starts.
    void downloadRetried()
    {
        // The first download answers 503.
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /static/apk/qmx.apk",
                                                              QJsonObject{{"status", 503}, {"body", ""}}}}}}));
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        QVERIFY(ready.wait(30000));
        // takeFirst removes the failure, so the counts below see only the retry.
        QCOMPARE(ready.takeFirst().at(0).toBool(), false);

        // The market now serves the APK again, with a fresh request log.
        QVERIFY(m_market->reset());
        QVERIFY(m_market->configure({{"agent_apk", m_agentApk}}));
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        // start() retried the download and succeeded once.
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(0).toBool(), true);
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);
        QCOMPARE(rec.keys(), QStringList{"com.example.a"});
        QVERIFY(phonePackages().contains("cn.qmx.market"));
    }

    // The agent APK goes on the phone only when it is the one the market
    // names by its SHA-256.
    void agentApkChecked_data()
    {
        QTest::addColumn<QString>("statement"); // the body of the market's statement; empty: its own
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherFile");    // the download serves another APK of the same package
        QTest::addColumn<bool>("installed");
        // With an empty statement the market's own statement is used and names the genuine file.
        QTest::newRow("the stated file") << QString() << 200 << false << true;
        // The download becomes another APK of the same package, while the statement keeps the
        // genuine file's digest.
        QTest::newRow("another file than stated") << QString() << 200 << true << false;
        // A statement naming a digest that matches no file refuses the genuine one.
        QTest::newRow("stated digest differs") << QStringLiteral("{\"sha256\":\"%1\"}").arg(QString(64, 'a')) << 200
                                               << false << false;
        // The market states nothing: the file's package decides.
        QTest::newRow("no statement") << QStringLiteral("{\"error\":\"no such page\"}") << 404 << false << true;
        // Without a sha256 member the statement names nothing, so the package decides.
        QTest::newRow("statement without digest") << QStringLiteral("{\"package\":\"cn.qmx.market\"}") << 200
                                                  << false << true;
        // A sha256 that is not hex also states nothing.
        QTest::newRow("malformed digest") << QStringLiteral("{\"sha256\":\"not hex\"}") << 200 << false << true;
    }

    void agentApkChecked()
    {
        QFETCH(QString, statement);
        QFETCH(int, status);
        QFETCH(bool, otherFile);
        QFETCH(bool, installed);
        QFile genuine(m_agentApk);
        QVERIFY(genuine.open(QIODevice::ReadOnly));
        // The genuine APK's SHA-256 as lowercase hex, the form the market states.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(genuine.readAll(),
                                                                            QCryptographicHash::Sha256).toHex());
        // The other file keeps the agent's package and version, so only the digest can tell the
        // two apart.
        if (otherFile) {
            const QString other = m_builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("别的应用"), 3,
                                                   QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::red)});
            QVERIFY(!other.isEmpty());
            QVERIFY(m_market->configure({{"agent_apk", other}}));
            statement = QStringLiteral("{\"sha256\":\"%1\"}").arg(digest);
        }
        // The statement path is overridden only when a row gives a body.
        if (!statement.isEmpty())
            QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /webservice/rest/1.0/client/agent",
                                                                  QJsonObject{{"status", status}, {"body", statement}}}}}}));
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        QSignalSpy refused(client.get(), &AndroidClient::agentApkRefused);
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.at(0).at(0).toBool(), installed);
        QCOMPARE(client->hasAgentApk(), installed);
        // The statement is asked for exactly once during the first download.
        QCOMPARE(m_market->requests("/webservice/rest/1.0/client/agent").size(), 1);
        if (installed) {
            QCOMPARE(refused.count(), 0);
        } else {
            QCOMPARE(refused.count(), 1);
            const QString reason = refused.at(0).at(0).toString();
            QVERIFY2(reason.contains(QStringLiteral("没有安装")), qPrintable(reason));
        }

        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        // Without a trusted APK the listing ends with false, and nothing reaches the phone.
        QCOMPARE(rec.all.at(0).at(0).toBool(), installed);
        QCOMPARE(phonePackages().contains("cn.qmx.market"), installed);
        if (!installed) {
            QVERIFY(m_phone->shellCommands().filter("pm").isEmpty());
            // Refused again at this listing's new try, and said so again.
            QCOMPARE(refused.count(), 2);
        }
    }

    // The market as it is: plain HTTP and no statement about the agent APK. A
    // phone without the agent still gets it and is listed in full.
    void missingAgentWithoutStatement_data()
    {
        QTest::addColumn<QString>("profile");
        // One row per phone profile SimPhone offers.
        for (const QString &profile : SimPhone::profiles())
            QTest::newRow(qPrintable(profile)) << profile;
    }
    void missingAgentWithoutStatement()
    {
        QFETCH(QString, profile);
        TestPeers::Phone kind;
        kind.profile = profile;
        // Replaces the phone init() made with one of this profile.
        usePhone(kind);
        QVERIFY(m_phone);
        // The new serial is announced so that the handle passed to start() names it.
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        // The statement path answers 404, so the package check decides.
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /webservice/rest/1.0/client/agent",
                                                              QJsonObject{{"status", 404}, {"body", "{}"}}}}}}));
        const QJsonArray apps{QJsonObject{{"name", "飞鸟"}, {"package", "com.example.bird"}, {"size", 2048000},
                                          {"versionName", "2.1"}, {"version", 21}},
                              QJsonObject{{"name", "小鱼"}, {"package", "com.example.fish"}, {"size", 1024},
                                          {"versionName", "1.0"}, {"version", 3}}};
        configureAgent({{"apps", apps}});
        QVERIFY(!phonePackages().contains("cn.qmx.market"));
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        QSignalSpy refused(client.get(), &AndroidClient::agentApkRefused);
        // The download may already be done by the time the spy exists, so hasAgentApk is checked
        // first.
        QVERIFY(client->hasAgentApk() || ready.wait(30000));
        QVERIFY(client->hasAgentApk());
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec, 120000);
        QCOMPARE(refused.count(), 0);
        QVERIFY(phonePackages().contains("cn.qmx.market"));
        QCOMPARE(rec.all.at(0).at(0).toBool(), true);
        QStringList keys = rec.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"com.example.bird", "com.example.fish"}));
    }

    // Without a statement, a download that is not the agent's package never
    // reaches the phone, and the user is told why.
    void otherPackageRefused()
    {
        // The same label, version and icon as the agent, but a different package.
        const QString other = m_builder.build({QStringLiteral("com.example.intruder"), QStringLiteral("游戏助手"), 3,
                                               QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!other.isEmpty(), qPrintable(m_builder.error()));
        // The market serves this APK and makes no statement about it.
        QVERIFY(m_market->configure({{"agent_apk", other},
                                     {"replies", QJsonObject{{"GET /webservice/rest/1.0/client/agent",
                                                              QJsonObject{{"status", 404}, {"body", "{}"}}}}}}));
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}}}}});
        auto client = std::make_unique<AndroidClient>();
        QSignalSpy ready(client.get(), &AndroidClient::agentApkReady);
        QSignalSpy refused(client.get(), &AndroidClient::agentApkRefused);
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.at(0).at(0).toBool(), false);
        QVERIFY(!client->hasAgentApk());
        QCOMPARE(refused.count(), 1);
        const QString reason = refused.at(0).at(0).toString();
        // The reason carries the package-check text and the package name that was refused.
        QVERIFY2(reason.contains(QStringLiteral("不是手机助手的安装包")) && reason.contains("com.example.intruder"),
                 qPrintable(reason));
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec, 120000);
        QCOMPARE(rec.all.at(0).at(0).toBool(), false);
        QVERIFY(!phonePackages().contains("com.example.intruder"));
        // No pm command ran, so nothing was installed.
        QVERIFY(m_phone->shellCommands().filter("pm").isEmpty());
    }

    // Another program on the local port the agent would be forwarded to is
    // never taken for the agent: here one that answers like an agent of
    // another phone.
    void strangerOnAgentPort_data()
    {
        QTest::addColumn<bool>("fixedPort"); // LUMBRA_AGENT_PORT names the held port
        QTest::newRow("port set for the test") << true;
        QTest::newRow("default port") << false;
    }
    void strangerOnAgentPort()
    {
        QFETCH(bool, fixedPort);
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "本机应用"}, {"package", "com.example.mine"},
                                                         {"size", 10}, {"versionName", "1"}, {"version", 1}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());

        QTcpServer stranger;
        // LUMBRA_AGENT_PORT is saved, and the scope guard puts it back on every return path,
        // including failed QVERIFYs.
        const QByteArray savedPort = qgetenv("LUMBRA_AGENT_PORT");
        const auto restore = qScopeGuard([&] { qputenv("LUMBRA_AGENT_PORT", savedPort); });
        if (fixedPort) {
            // The stranger holds the very port named by the variable, so a forward to it cannot be
            // made.
            QVERIFY(stranger.listen(QHostAddress::LocalHost, quint16(savedPort.toUInt())));
        } else {
            // Without the variable the stranger takes 3399 if it can.
            qunsetenv("LUMBRA_AGENT_PORT");
            // Held already by another program, 3399 is just as much a stranger's port.
            if (!stranger.listen(QHostAddress::LocalHost, 3399))
                qWarning("port 3399 is held by another program on this machine");
        }
        // Counts every connection the stranger accepts; the client must make none.
        int strangerConnections = 0;
        // Answers every request as an agent with another phone's apps would.
        connect(&stranger, &QTcpServer::newConnection, &stranger, [&] {
            // Each pending socket deletes itself once disconnected.
            while (QTcpSocket *peer = stranger.nextPendingConnection()) {
                ++strangerConnections;
                connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
                connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                    // Several requests can arrive in one read, so every command found in the
                    // buffer is answered in turn.
                    static const QRegularExpression command(QStringLiteral("\"commond\"\\s*:\\s*\"(\\w+)\""));
                    // Commands are found with a pattern rather than JSON parsing, which also copes
                    // with several requests in one read.
                    auto it = command.globalMatch(QString::fromUtf8(peer->readAll()));
                    while (it.hasNext()) {
                        const QString name = it.next().captured(1);
                        if (name == "cmd_connect")
                            peer->write("{\"server-sig\": \"qmx-server-5037\"}");
                        else if (name == "cmd_genAndroidVersion")
                            peer->write("{\"androidVersion\": \"30\"}");
                        else if (name == "cmd_genAppList")
                            peer->write("[{\"name\": \"陌生\", \"iconName\": \"com.stranger.app\", \"size\": 1, "
                                        "\"versionName\": \"1\", \"version\": 1}]");
                        else if (name == "cmd_close")
                            peer->disconnectFromHost();
                    }
                });
            }
        });

        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec, 120000);
        QVERIFY2(!rec.packages().contains("com.stranger.app"), "the stranger's apps were listed as the phone's");
        // Not even a connection may reach the stranger: a port adb did not report as bound is
        // never used.
        QCOMPARE(strangerConnections, 0);
        if (fixedPort) {
            // The forward the test asked for cannot be made: nothing is listed.
            QCOMPARE(rec.all.at(0).at(0).toBool(), false);
            // No app is sent, so not even the stranger's app is reported.
            QCOMPARE(rec.apps.count(), 0);
        } else {
            // adb picked a free port and the phone's own agent answered there.
            QCOMPARE(rec.all.at(0).at(0).toBool(), true);
            QCOMPARE(rec.packages(), QStringList{"com.example.mine"});
        }
    }

    // Market replies are bounded while they arrive, and the log keeps only
    // the start of each body.
    void marketRepliesBounded()
    {
        installAgentOnPhone();
        configureAgent({{"apps", QJsonArray{QJsonObject{{"name", "A"}, {"package", "com.example.a"}, {"size", 1}},
                                            QJsonObject{{"name", "B"}, {"package", "com.example.b"}, {"size", 2}}}}});
        QVERIFY(agent({{"action", "start"}}).value("running").toBool());
        // Game b is known; its description runs to several KB.
        QVERIFY(m_market->configure({{"games", QJsonObject{{"com.example.b", QJsonObject{
            {"id", 7}, {"description", QString(3000, QChar(0x6e38))}}}}}}));
        // Prefixes for the details log line and the per-app log line.
        LogLengths log({"genAppInfo:", "AndroidClient::getApp"});
        auto client = newClient();
        Recorder rec(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), rec);
        // The full 3000-character description still reaches the view.
        QCOMPARE(rec.app("7").at(3).toString(), QString(3000, QChar(0x6e38)));
        // 3000 three-byte characters are 9000 bytes of body, but the details log line stays under
        // 1200 characters.
        QVERIFY2(LogLengths::longest("genAppInfo:") < 1200, qPrintable(QString::number(LogLengths::longest("genAppInfo:"))));

        // A versions reply of 9 MB is cut off: every app is still reported, none as a game.
        QJsonArray huge{QJsonObject{{"slug", "com.example.a"}, {"id", 1}}, QJsonObject{{"slug", "com.example.b"}, {"id", 7}}};
        // 9000 entries, each padded with 1000 characters, make a body of roughly 9 MB.
        const QString filler(1000, 'x');
        for (int i = 0; i < 9000; ++i)
            huge.append(QJsonObject{{"slug", QStringLiteral("com.pad.%1").arg(i)}, {"id", 100000 + i}, {"pad", filler}});
        QVERIFY(m_market->configure({{"replies", QJsonObject{{"POST /webservice/rest/1.0/games/versions",
            QJsonObject{{"body", QString::fromUtf8(QJsonDocument(huge).toJson(QJsonDocument::Compact))}}}}}}));
        // Clearing descriptions makes this listing depend on the new versions reply alone.
        client->clearDescriptions();
        Recorder again(client.get());
        client->start(Phone::instance().handle());
        waitListed(client.get(), again);
        QStringList keys = again.keys();
        keys.sort();
        // Both apps by package: the cut-off reply identifies none, not even b, which was known one
        // listing ago.
        QCOMPARE(keys, (QStringList{"com.example.a", "com.example.b"}));
        QCOMPARE(again.all.at(0).at(0).toBool(), true);
        // The per-app log lines stay short too.
        QVERIFY(LogLengths::longest("AndroidClient::getApp") < 1200);
    }
};

LUMBRA_TEST_MAIN(TestAndroidClient)
#include "tst_androidclient.moc"
