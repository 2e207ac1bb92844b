// Market pages inside the program against the market simulator's pages: the
// install bridge, links, back navigation, the error page and foreign pages.
#include "app/paths.h"
#include "downloads/installdata.h"
#include "downloads/miniweb.h"
#include "downloads/webbridgehub.h"
#include "downloads/webwidget.h"
#include "support/ports.h"
#include "widgets/messagedlg.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/testmain.h"
#include "support/testpeers.h"
#include "support/urlcatcher.h"
#include "webtesthelpers.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTest>
#include <QTcpServer>
#include <QToolButton>

using namespace lumbra::test;

// Each test loads pages from the simulated market into a WebWidget and checks them through page
// scripts, the simulator's request log and messages caught by LogRecorder. The simulator started
// in initTestCase serves every test, and m_market points into m_peers, which owns it.
class TestWebBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void installLinkQueuesOnceWithIcon_data();
    void installLinkQueuesOnceWithIcon();
    void unresolvedAddressFreesGame_data();
    void unresolvedAddressFreesGame();
    void failedClickTellsTheUser_data();
    void failedClickTellsTheUser();
    void outsideLinkOpensWholeAddress();
    void relativeLinkOpensInSameView();
    void backLinkDeadOnFirstPageOnly();
    void backspaceEditsFieldAndNeverNavigates();
    void mouseBackButtonAndTabClickGoBack();
    void navigationBarFollowsHistory();
    void unreachableMarketShowsOwnPageAndRecovers();
    void httpErrorShowsOwnPage_data();
    void httpErrorShowsOwnPage();
    void foreignPageGetsNoBridge();
    // Checks that page requests ask for Chinese and that the web cache is set up.
    void chineseForPages();

private:
    // A shown view that went from the first page to the second one, with its
    // input widget there.
    void openSecondPage(WebWidget &web);
    // The market address ends in '/', so the page path is appended without a leading slash.
    QString home() const { return m_market->url() + QStringLiteral("pc/web/home.cgi"); }
    TestPeers m_peers;
    MarketSim *m_market = nullptr;
};

// Starts only the market peer; if that fails, the whole case stops with the peers' own error text.
void TestWebBridge::initTestCase()
{
    QVERIFY2(m_peers.start(TestPeers::Options::marketOnly()), qPrintable(m_peers.error()));
    m_market = m_peers.market();
    // A short request timeout lets the install-stall row give up well inside that test's 15 second
    // wait.
    InstallData::setRequestTimeoutMs(3000);
    // The recorder stays installed for the whole run; init clears it, so each test sees only its
    // own messages.
    LogRecorder::install();
}

void TestWebBridge::cleanupTestCase()
{
    // The recorder is removed before the peers stop, the reverse of the order they were set up in.
    LogRecorder::uninstall();
    m_peers.stop();
}

void TestWebBridge::init()
{
    LogRecorder::clear();
}

// hops is the number of requests under /web/hop/ that the simulator should see before the APK
// address is reached; file is the last part of that address, in its exact case.
void TestWebBridge::installLinkQueuesOnceWithIcon_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("hops");
    QTest::newRow("two redirects to upper-case APK") << "install-upper" << "星辰物语" << "xingchen.APK" << 2;
    QTest::newRow("one redirect to lower-case apk") << "install-lower" << "疾风赛车" << "jifeng.apk" << 1;
}

void TestWebBridge::installLinkQueuesOnceWithIcon()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(int, hops);
    WebBridgeHub &hub = WebBridgeHub::instance();
    // A game left in progress by an earlier row would block queuing, so it is released first;
    // reset clears the simulator's request log so the hop counts below belong to this row.
    hub.releaseGame(name);
    m_market->reset();
    WebWidget web;
    web.resize(800, 600);
    web.show();
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));

    // The spy exists before the click, so a signal sent during the click is counted.
    QSignalSpy queued(&hub, &WebBridgeHub::netInstall);
    click(web.view(), link);
    // The click may already have been answered while it was being made.
    QTRY_COMPARE_WITH_TIMEOUT(queued.size(), 1, 10000);
    // The netInstall signal carries the App as its first argument.
    const App app = queued.first().first().value<App>();
    QCOMPARE(app.appName, name);
    // The download address is where the redirects end, not the url part of the link.
    QCOMPARE(app.downloadUrl, m_market->url() + QStringLiteral("web/files/") + file);
    QVERIFY(!app.icon.isEmpty());
    // The icon's bytes were fetched and begin with the PNG signature.
    QVERIFY(app.icon.startsWith("\x89PNG"));
    QVERIFY(hub.gameInProgress(name));

    // A second click while the game is on its way asks the market for nothing.
    const int hopRequests = m_market->requests(QStringLiteral("/web/hop/")).size();
    // Both redirects are followed for the upper-case row and one for the lower-case row.
    QCOMPARE(hopRequests, hops);
    click(web.view(), link);
    click(web.view(), QStringLiteral("relative"));  // a later click shows the first was handled
    QVERIFY(waitForPage(web.view(), QStringLiteral("/pc/web/second.cgi")));
    // No new hop request and no second signal: the click on a game still in progress was dropped
    // before any network work.
    QCOMPARE(m_market->requests(QStringLiteral("/web/hop/")).size(), hopRequests);
    QCOMPARE(queued.size(), 1);

    // Once its row is gone the game can be asked for again.
    hub.releaseGame(name);
    // Going back reloads the first page, and its install links work only once the bridge is in the
    // page again, which is what waitForBridge waits for.
    web.view()->back();
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    click(web.view(), link);
    QTRY_COMPARE_WITH_TIMEOUT(queued.size(), 2, 10000);
    // Released again so no later test finds this game in progress.
    hub.releaseGame(name);
}

void TestWebBridge::unresolvedAddressFreesGame_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    QTest::newRow("redirects without end") << "install-loop" << "无尽回环";
    QTest::newRow("server never answers") << "install-stall" << "沉默服务器";
}

// A redirect loop or a server that never answers must end the attempt, log why, and leave the game
// free to be asked for again.
void TestWebBridge::unresolvedAddressFreesGame()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    WebBridgeHub &hub = WebBridgeHub::instance();
    m_market->reset();
    WebWidget web;
    web.show();
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    QSignalSpy queued(&hub, &WebBridgeHub::netInstall);
    click(web.view(), link);
    // "game not queued:" marks the end of the attempt; 15 seconds covers the 3 second request
    // timeout set in initTestCase.
    QTRY_VERIFY_WITH_TIMEOUT(LogRecorder::contains(QStringLiteral("game not queued:")), 15000);
    QVERIFY(!hub.gameInProgress(name));
    QVERIFY(LogRecorder::contains(QStringLiteral("not got apk download url: ")));
    QCOMPARE(queued.size(), 0);
    // The first request plus one for each redirect allowed: with a limit of N the loop path is
    // asked N + 1 times.
    if (link == QLatin1String("install-loop"))
        QCOMPARE(m_market->requests(QStringLiteral("/web/loop/")).size(), InstallData::kMaxRedirects + 1);
}

// "MARKET/" stands for the simulator's address and is replaced in the test body; each row names
// the Chinese reason the user's message must contain.
void TestWebBridge::failedClickTellsTheUser_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("said");
    // The "market down" row points both the icon and the APK at a port given by freePort().
    const QString down = QStringLiteral("http://127.0.0.1:%1/").arg(freePort());
    QTest::newRow("market down") << down + QStringLiteral("static/icon/1.png") << down + QStringLiteral("web/hop/1/a.apk/go")
                                 << QStringLiteral("连不上游戏市场。请检查网络连接");
    QTest::newRow("icon missing") << QStringLiteral("MARKET/no/such/icon.png") << QStringLiteral("MARKET/web/hop/1/b.apk/go")
                                  << QStringLiteral("取不到游戏的图标");
    QTest::newRow("endless redirects") << QStringLiteral("MARKET/static/icon/2.png") << QStringLiteral("MARKET/web/loop/0/go")
                                       << QStringLiteral("找不到游戏安装包的下载地址");
    // A file: address is not a web address, so the link is treated as incomplete.
    QTest::newRow("no web address") << QStringLiteral("MARKET/static/icon/2.png") << QStringLiteral("file:///etc/passwd")
                                    << QStringLiteral("安装链接不完整");
}

// A click on "安装" that leads nowhere says what failed and what to do.
void TestWebBridge::failedClickTellsTheUser()
{
    QFETCH(QString, icon);
    QFETCH(QString, apk);
    QFETCH(QString, said);
    icon.replace(QStringLiteral("MARKET/"), m_market->url());
    apk.replace(QStringLiteral("MARKET/"), m_market->url());
    // The row's data tag makes the game name differ per row, so one row's game cannot be found
    // still in progress by the next.
    const QString name = QStringLiteral("失败的游戏 %1").arg(QString::fromLatin1(QTest::currentDataTag()));
    // The bridge object is driven directly, without a page, to reach each failure path.
    QtInstall bridge;
    QSignalSpy failed(&bridge, &QtInstall::installFailed);
    QSignalSpy queued(&WebBridgeHub::instance(), &WebBridgeHub::netInstall);
    bridge.install(QStringLiteral("rozurir://type=apk&name=%1&icon=%2&url=%3").arg(name, icon, apk));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    const QString message = failed.at(0).at(0).toString();
    // The message names the game as well as the reason.
    QVERIFY2(message.contains(name) && message.contains(said), qPrintable(message));
    MessageDlg *shown = nullptr;
    // The failure must also be shown: a visible MessageDlg among the top-level widgets holding the
    // same text.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible() && dlg->message() == message)
            shown = dlg;
    }
    QVERIFY(shown);
    // Closed so the dialog does not stay open into later tests.
    shown->close();
    QVERIFY(!WebBridgeHub::instance().gameInProgress(name));
    QCOMPARE(queued.count(), 0);
}

void TestWebBridge::outsideLinkOpensWholeAddress()
{
    // Addresses with the http scheme that the program hands outside are gathered in browser.urls.
    UrlCatcher browser(QStringLiteral("http"));
    WebWidget web;
    web.show();
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    click(web.view(), QStringLiteral("outside"));
    QTRY_COMPARE_WITH_TIMEOUT(browser.urls.size(), 1, 10000);
    // The whole query survives, both parameters included, as outsideLinkTarget keeps it.
    QCOMPARE(browser.urls.first().toString(), QStringLiteral("http://outside.example/page?x=1&y=2"));
    // The view itself stays where it was.
    QCOMPARE(web.view()->url().path(), QStringLiteral("/pc/web/home.cgi"));
}

void TestWebBridge::relativeLinkOpensInSameView()
{
    WebWidget web;
    web.show();
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    // A relative link must load in this view, so no signal to open a page elsewhere may come.
    QSignalSpy elsewhere(&WebBridgeHub::instance(), &WebBridgeHub::openInGamePage);
    click(web.view(), QStringLiteral("relative"));
    QVERIFY(waitForPage(web.view(), QStringLiteral("/pc/web/second.cgi")));
    QCOMPARE(web.view()->url().toString(), m_market->url() + QStringLiteral("pc/web/second.cgi"));
    QCOMPARE(elsewhere.size(), 0);
}

void TestWebBridge::backLinkDeadOnFirstPageOnly()
{
    WebWidget web;
    web.show();
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    // On the first page the back link does nothing, since there is no page before it.
    QCOMPARE(runScript(web.view(), QStringLiteral("document.getElementById('back').getAttribute('href')")).toString(),
             QStringLiteral("javascript:void()"));
    click(web.view(), QStringLiteral("back"));
    // Had the back link worked, the view would have left the first page and the "relative" link
    // there would not lead to second.cgi.
    click(web.view(), QStringLiteral("relative"));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/second.cgi")));
    // Away from the first page the back link is alive.
    QCOMPARE(runScript(web.view(), QStringLiteral("document.getElementById('back').getAttribute('href')")).toString(),
             QStringLiteral("javascript:history.go(-1)"));
    click(web.view(), QStringLiteral("back"));
    QVERIFY(waitForPage(web.view(), QStringLiteral("/pc/web/home.cgi")));
}

// QVERIFY here returns only from this helper, so callers check QTest::currentTestFailed() before
// going on.
void TestWebBridge::openSecondPage(WebWidget &web)
{
    web.resize(800, 600);
    web.show();
    // Real mouse and key events follow, so the window must be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&web));
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    click(web.view(), QStringLiteral("relative"));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/second.cgi")));
    // The focus proxy is the widget that takes the view's input events, and it can appear after
    // the page has loaded.
    QTRY_VERIFY_WITH_TIMEOUT(web.view()->focusProxy(), 5000);
}

void TestWebBridge::backspaceEditsFieldAndNeverNavigates()
{
    WebWidget web;
    openSecondPage(web);
    if (QTest::currentTestFailed())
        return;
    QWidget *input = web.view()->focusProxy();
    // Everything below is input, which the page takes in the order it was
    // sent: where the field and the empty page are is read first.
    const QVariantList box = runScript(web.view(), QStringLiteral(
        "var r = document.getElementById('field').getBoundingClientRect();"
        "[Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), Math.round(r.bottom)]")).toList();
    QCOMPARE(box.size(), 3);
    const QPoint field(box.at(0).toInt(), box.at(1).toInt());
    const QPoint empty(field.x(), box.at(2).toInt() + 150);

    // In the text field Backspace deletes the character before the cursor.
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, field);
    // End puts the cursor after the last character, so Backspace removes exactly that one.
    QTest::keyClick(input, Qt::Key_End);
    QTest::keyClick(input, Qt::Key_Backspace);
    QTRY_COMPARE_WITH_TIMEOUT(runScript(web.view(), QStringLiteral("document.getElementById('field').value")).toString(),
                              QStringLiteral("xy"), 5000);

    // With nothing focused it does not go back to the first page: the next
    // keys still reach this page's field.
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, empty);
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, field);
    QTest::keyClick(input, Qt::Key_End);
    // The field is still there and takes input, which it would not if Backspace had gone back a
    // page.
    QTest::keyClick(input, Qt::Key_Z);
    QTRY_COMPARE_WITH_TIMEOUT(runScript(web.view(), QStringLiteral("document.getElementById('field').value")).toString(),
                              QStringLiteral("xyz"), 5000);
    // The path confirms the view never left the second page.
    QCOMPARE(web.view()->url().path(), QStringLiteral("/pc/web/second.cgi"));
}

// Three ways back are tried in turn: the mouse back button, Alt+Left and the widget's home action.
void TestWebBridge::mouseBackButtonAndTabClickGoBack()
{
    WebWidget web;
    openSecondPage(web);
    if (QTest::currentTestFailed())
        return;
    // The page's links are the market's only once the bridge is in the page
    // again (it comes after the load); a click before that follows the raw link.
    QTest::mouseClick(web.view()->focusProxy(), Qt::BackButton, Qt::NoModifier, QPoint(50, 50));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));

    click(web.view(), QStringLiteral("relative"));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/second.cgi")));
    QTest::keyClick(web.view()->focusProxy(), Qt::Key_Left, Qt::AltModifier);
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));

    click(web.view(), QStringLiteral("relative"));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/second.cgi")));
    // goHome loads the market's first page.
    web.goHome();
    QVERIFY(waitForPage(web.view(), QStringLiteral("/pc/web/home.cgi")));
}

// The back, home and reload buttons follow the view's history and the page shown.
void TestWebBridge::navigationBarFollowsHistory()
{
    WebWidget web;
    web.resize(800, 600);
    web.show();
    // Nothing asked for yet: nothing to go back to, home to or load again.
    for (QToolButton *button : {web.backButton(), web.homeButton(), web.reloadButton()}) {
        QVERIFY(button->isVisible());
        QVERIFY(!button->isEnabled());
        QVERIFY(!button->toolTip().isEmpty());
        // The tooltips carry no Latin letters.
        QVERIFY2(!button->toolTip().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                 qPrintable(button->toolTip()));
    }
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    // Reload is enabled once a page has been asked for; on the first page there is nothing to go
    // back to and home is already shown.
    QTRY_VERIFY_WITH_TIMEOUT(web.reloadButton()->isEnabled(), 5000);
    QVERIFY(!web.backButton()->isEnabled());
    QVERIFY(!web.homeButton()->isEnabled());

    click(web.view(), QStringLiteral("relative"));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/second.cgi")));
    QTRY_VERIFY_WITH_TIMEOUT(web.backButton()->isEnabled(), 5000);
    QVERIFY(web.homeButton()->isEnabled());
    QTest::mouseClick(web.backButton(), Qt::LeftButton);
    QVERIFY(waitForPage(web.view(), QStringLiteral("/pc/web/home.cgi")));
    QTRY_VERIFY_WITH_TIMEOUT(!web.backButton()->isEnabled(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!web.homeButton()->isEnabled(), 5000);

    // Elsewhere again, as a search or another part of the program sends it.
    web.load(QUrl(m_market->url() + QStringLiteral("pc/web/second.cgi")));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/second.cgi")));
    QTRY_VERIFY_WITH_TIMEOUT(web.homeButton()->isEnabled(), 5000);
    // Home loads the first page as a new step instead of going back, which is why back stays
    // enabled below.
    QTest::mouseClick(web.homeButton(), Qt::LeftButton);
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    QTRY_VERIFY_WITH_TIMEOUT(!web.homeButton()->isEnabled(), 5000);
    // Home is one more step: the page before it is still there.
    QVERIFY(web.backButton()->isEnabled());

    // The reload is proved by a new request reaching the simulator, not just by the page showing
    // again.
    const qsizetype asked = m_market->requests(QStringLiteral("/pc/web/home.cgi")).size();
    QTest::mouseClick(web.reloadButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_market->requests(QStringLiteral("/pc/web/home.cgi")).size(), asked + 1, 10000);
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
}

// A market that cannot be reached gets the program's own error page, whose retry link asks for the
// same address again.
void TestWebBridge::unreachableMarketShowsOwnPageAndRecovers()
{
    // A port that nobody serves: listen, note the port, close.
    QTcpServer probe;
    // Listening picks a free port on the local host; after close nothing serves it, so the
    // connection is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QUrl dead(QStringLiteral("http://127.0.0.1:%1/pc/web/home.cgi").arg(port));

    WebWidget web;
    web.show();
    web.setUrl(dead);
    // The error page appears after the load fails; the wait covers the connection attempt.
    QTRY_VERIFY_WITH_TIMEOUT(web.showsErrorPage(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(runScript(web.view(), QStringLiteral("document.title")).toString(),
                              QStringLiteral("无法连接游戏市场"), 10000);
    // The retry button asks again for the very address that failed.
    QCOMPARE(runScript(web.view(), QStringLiteral("document.getElementById('retry').getAttribute('href')")).toString(),
             dead.toString());
    // No Chromium error code of the form "ERR_..." is shown to the user.
    QVERIFY(!runScript(web.view(), QStringLiteral("document.body.innerText")).toString().contains(QLatin1String("ERR_")));
}

void TestWebBridge::httpErrorShowsOwnPage_data()
{
    QTest::addColumn<bool>("throughBar");
    QTest::newRow("retry on the page") << false;
    QTest::newRow("reload in the bar") << true;
}

// An HTTP error status is treated like an unreachable market, and both retry and the bar's reload
// get the real page once the market answers again.
void TestWebBridge::httpErrorShowsOwnPage()
{
    QFETCH(bool, throughBar);
    const QString path = QStringLiteral("/pc/web/flaky.cgi");
    // The simulator is told to answer GET on this path with status 503 and an HTML body.
    QVERIFY(m_market->configure({{QStringLiteral("replies"),
                                  QJsonObject{{QStringLiteral("GET ") + path,
                                               QJsonObject{{QStringLiteral("status"), 503},
                                                           {QStringLiteral("content_type"), QStringLiteral("text/html")},
                                                           {QStringLiteral("body"), QStringLiteral("<b>down</b>")}}}}}}));
    WebWidget web;
    web.show();
    // The leading slash is dropped because the market address already ends with one.
    web.setUrl(QUrl(m_market->url() + path.mid(1)));
    QTRY_VERIFY_WITH_TIMEOUT(web.showsErrorPage(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(runScript(web.view(), QStringLiteral("document.title")).toString(),
                              QStringLiteral("无法连接游戏市场"), 10000);

    // The market is back: retry shows the page.
    QVERIFY(m_market->configure({{QStringLiteral("replies"),
                                  QJsonObject{{QStringLiteral("GET ") + path,
                                               QJsonObject{{QStringLiteral("status"), 200},
                                                           {QStringLiteral("content_type"), QStringLiteral("text/html")},
                                                           {QStringLiteral("body"), QStringLiteral("<title>ok</title>好了")}}}}}}));
    if (throughBar) {
        // Reload asks for the page that failed, not for our page about it.
        QTRY_VERIFY_WITH_TIMEOUT(web.reloadButton()->isEnabled(), 5000);
        QTest::mouseClick(web.reloadButton(), Qt::LeftButton);
    } else {
        click(web.view(), QStringLiteral("retry"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(runScript(web.view(), QStringLiteral("document.title")).toString(), QStringLiteral("ok"),
                              15000);
    QVERIFY(!web.showsErrorPage());
    // The simulator is reset after this test has changed its replies.
    m_market->reset();
}

// A page served from another origin keeps its install links untouched, and calls it makes to the
// bridge objects are refused.
void TestWebBridge::foreignPageGetsNoBridge()
{
    // A second simulator runs on an address other than the market's, so its pages come from
    // another origin.
    MarketSim foreign;
    QVERIFY(foreign.isRunning());
    WebBridgeHub &hub = WebBridgeHub::instance();
    QSignalSpy queued(&hub, &WebBridgeHub::netInstall);
    WebWidget web;
    web.show();
    web.setUrl(QUrl(foreign.url() + QStringLiteral("pc/web/home.cgi")));
    QVERIFY(waitForPage(web.view(), QStringLiteral("/pc/web/home.cgi")));
    QTRY_VERIFY_WITH_TIMEOUT(LogRecorder::contains(QStringLiteral("page of another origin, no bridge:")), 10000);
    // The links were left alone...
    QVERIFY(runScript(web.view(), QStringLiteral("document.getElementById('install-upper').getAttribute('href')"))
                .toString()
                .startsWith(QLatin1String("rozurir://type=apk")));
    // ...and a page that brings its own channel code gets refused at the bridge.
    QFile channelCode(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QVERIFY(channelCode.open(QIODevice::ReadOnly));
    // The script ends in "true" so running it returns a plain value.
    const QString attack = QString::fromUtf8(channelCode.readAll())
                           + QStringLiteral(";new QWebChannel(qt.webChannelTransport, function(c) {"
                                            " c.objects.MiniWeb.install(document.getElementById('install-upper').getAttribute('href'));"
                                            " c.objects.MiniWeb.openIE('rozurir://type=link&url=http://evil.example/');"
                                            "}); true");
    UrlCatcher browser(QStringLiteral("http"));
    runScript(web.view(), attack);
    // At least two refusals are logged, one for each call.
    QTRY_VERIFY_WITH_TIMEOUT(LogRecorder::count(QStringLiteral("page bridge call refused")) >= 2, 10000);
    QCOMPARE(queued.size(), 0);
    QVERIFY(browser.urls.isEmpty());
    QVERIFY(foreign.requests(QStringLiteral("/web/hop/")).isEmpty());
    // Neither the foreign simulator nor the market saw a hop request, so the install call made no
    // network request.
    QVERIFY(m_market->requests(QStringLiteral("/web/hop/")).isEmpty());
}

void TestWebBridge::chineseForPages()
{
    m_market->reset();
    WebWidget web;
    web.show();
    web.setUrl(QUrl(home()));
    QVERIFY(waitForBridge(web.view(), QStringLiteral("/pc/web/home.cgi")));
    const QJsonArray seen = m_market->requests(QStringLiteral("/pc/web/home.cgi"));
    QVERIFY(!seen.isEmpty());
    // The page request carries an Accept-Language header that starts with zh-CN.
    QVERIFY(MarketSim::header(seen.last().toObject(), QStringLiteral("Accept-Language")).startsWith(QLatin1String("zh-CN")));
    // Either the web cache was reported in the log or its folder exists under the program's data
    // path.
    QVERIFY(LogRecorder::contains(QStringLiteral("web cache:")) || QFile::exists(dataFilePath(QStringLiteral("web"))));
}

LUMBRA_TEST_MAIN(TestWebBridge)
#include "tst_webbridge.moc"
