/*
 * Exercises the market simulator that the other tests talk to. It records every request with its
 * method, path, body and headers, serves a configurable menu-bar reply and a fixed set of HTML
 * pages, and answers 404 anywhere else. TestPeers starts only the market, and init resets it
 * before each slot, so every test begins with an empty request log and the default replies.
 */
#include "support/marketsim.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QJsonDocument>
#include <QRegularExpression>

// The market simulator as the other tests rely on it.
class TestMarketSim : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    // Taken from m_peers in initTestCase and used by every slot after that.
    MarketSim *m_market = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.start(TestPeers::Options::marketOnly()), qPrintable(m_peers.error()));
        m_market = m_peers.market();
        QVERIFY(m_market->isRunning());
    }
    void init() { QVERIFY(m_market->reset()); }

    void recordsRequestsWithQueryHeadersAndBody()
    {
        int status = 0;
        // The path is given without a leading slash; the log stores it with one, query included.
        m_market->request("POST", QStringLiteral("webservice/rest/1.0/error?x=1"), "{ \"a\" : 1 }", &status);
        QCOMPARE(status, 200);
        const QJsonArray seen = m_market->requests();
        QCOMPARE(seen.size(), 1);
        const QJsonObject r = seen.first().toObject();
        QCOMPARE(r.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(r.value(QStringLiteral("path")).toString(), QStringLiteral("/webservice/rest/1.0/error?x=1"));
        QCOMPARE(r.value(QStringLiteral("body")).toString(), QStringLiteral("{ \"a\" : 1 }"));
        QCOMPARE(MarketSim::header(r, QStringLiteral("content-type")), QStringLiteral("application/json"));
        QVERIFY(m_market->reset());
        QVERIFY(m_market->requests().isEmpty());
    }

    void menuBarReplyIsConfigurable()
    {
        const QString path = QStringLiteral("webservice/rest/1.0/market/recommendations/PC_CLIENT_MENU_BAR");
        int status = 0;
        // With nothing configured, the menu bar answers with an empty recommendations array.
        QCOMPARE(QJsonDocument::fromJson(m_market->request("GET", path, {}, &status)).object(),
                 (QJsonObject{{QStringLiteral("recommendations"), QJsonArray()}}));
        const QJsonObject menu{{QStringLiteral("recommendations"),
                                QJsonArray{QJsonObject{{QStringLiteral("item_name"), QStringLiteral("game_search")}}}}};
        QVERIFY(m_market->configure({{QStringLiteral("menu_bar"), menu}}));
        QCOMPARE(QJsonDocument::fromJson(m_market->request("GET", path, {}, &status)).object(), menu);
        // A string value is served byte for byte, even when it is not valid JSON.
        QVERIFY(m_market->configure({{QStringLiteral("menu_bar"), QStringLiteral("{not json")}}));
        QCOMPARE(m_market->request("GET", path, {}, &status), QByteArray("{not json"));
    }

    void pages_data()
    {
        QTest::addColumn<QString>("path");
        // Each row is named by its own path; two of them carry a query, one of those
        // percent-encoded UTF-8.
        for (const char *page : {"pc/article/list.cgi", "pc/game/recommended.cgi", "pc/game/detail.cgi?gameId=233812",
                                 "pc/misc/hot.cgi", "pc/misc/search.cgi?q=%E8%B5%9B", "pc/misc/install.cgi",
                                 "pc/misc/popup.cgi"})
            QTest::newRow(page) << QString::fromLatin1(page);
    }
    void pages()
    {
        QFETCH(QString, path);
        int status = 0;
        const QString html = QString::fromUtf8(m_market->request("GET", path, {}, &status));
        QCOMPARE(status, 200);
        QVERIFY(html.contains(QStringLiteral("<html lang=\"zh-CN\">")));
        // Self-contained: every resource comes from the simulator itself.
        static const QRegularExpression outside(QStringLiteral("(src|href)=\"https?://"));
        // Matches an absolute http or https URL in a src or href attribute; relative links and
        // links with other schemes pass.
        QVERIFY(!outside.match(html).hasMatch());
        // Install links on the recommended page use the custom link form, with the ampersand
        // escaped as &amp; inside the HTML.
        if (path.contains(QStringLiteral("recommended")))
            QVERIFY(html.contains(QStringLiteral("rozurir://type=apk&amp;name=")));
    }

    void unknownPathIsNotFound()
    {
        int status = 0;
        m_market->request("GET", QStringLiteral("pc/none.cgi"), {}, &status);
        QCOMPARE(status, 404);
    }
};

LUMBRA_TEST_MAIN(TestMarketSim)
#include "tst_marketsim.moc"
