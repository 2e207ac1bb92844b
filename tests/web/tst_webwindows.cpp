// The market pages of the main window, the recommendation pop-up and the
// floating window, with the window's tracking against a private adb server.
#include "app/settings.h"
#include "device/phone.h"
#include "downloads/miniweb.h"
#include "downloads/webbridgehub.h"
#include "downloads/webwidget.h"
#include "support/marketsim.h"
#include "support/testmain.h"
#include "support/testpeers.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "widgets/suspenddlg.h"
#include "window/webpopupdlg.h"
#include "webtesthelpers.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace lumbra::test;

// Qt Test fixture whose slots run in a fixed order: initTestCase starts the peers once, init
// restores the market and the shared settings before every test function, and cleanupTestCase
// stops the phone connection and the peers at the end.
class TestWebWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void pageInstallReachesWindow();
    void shownTabClickedAgainGoesHome();
    void clickOnShownMarketTabReturnsToFirstPage_data();
    void clickOnShownMarketTabReturnsToFirstPage();
    void noPopupWithRecommendOff();
    void popupLinkOpensInGamePageAndPopupClosesAfter30s();
    void floatingWindowBringsWindowBack();

private:
    // Owns the peers started in initTestCase; m_market points into them and is only valid between
    // start and stop.
    TestPeers m_peers;
    // Stays nullptr until initTestCase has started the peers with a market.
    MarketSim *m_market = nullptr;
};

void TestWebWindows::initTestCase()
{
    // A failed start ends the whole run with the peers' own error text, since every test needs
    // m_market.
    QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
    m_market = m_peers.market();
    // The hook becomes a lambda that ignores its int argument, so any call through it during the
    // tests does nothing.
    MainWindowHooks::instance().quitApplication = [](int) {};
}

void TestWebWindows::cleanupTestCase()
{
    // The phone's connection is stopped before the peers are stopped.
    Phone::instance().stopConnect();
    m_peers.stop();
}

void TestWebWindows::init()
{
    // Each test function starts from a freshly reset market, and a failed reset fails that test
    // before it does anything.
    QVERIFY(m_market->reset());
    // Settings is a shared singleton, so every test sets these back; tests that switch recommend
    // on would otherwise pass it to the next one.
    Settings::instance()->minExit = true;
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
}

void TestWebWindows::pageInstallReachesWindow()
{
    MainWindow w;
    // qOverload picks the App overload, because netInstall also exists with a QString argument.
    QSignalSpy queued(&w, qOverload<App>(&MainWindow::netInstall));
    App app;
    app.appName = QStringLiteral("星辰物语");
    // No wait follows the emit, so the hub's signal must reach the window's netInstall during the
    // emit itself.
    emit WebBridgeHub::instance().netInstall(app);
    QCOMPARE(queued.size(), 1);
    // The first first() is the argument list of the first emission and the second is its App
    // argument.
    QCOMPARE(queued.first().first().value<App>().appName, app.appName);

    // A link of a view that does not open links itself lands in the game page.
    const QString detail = m_market->url() + QStringLiteral("pc/game/detail.cgi?gameId=233812");
    emit WebBridgeHub::instance().openInGamePage(detail);
    // requestedUrl is the address asked for, so the check does not wait for the page to load.
    QCOMPARE(w.marketPage(QStringLiteral("game"))->requestedUrl().toString(), detail);
    QCOMPARE(w.tabWidget()->currentWidget(), w.page(QStringLiteral("game")));
}

void TestWebWindows::shownTabClickedAgainGoesHome()
{
    MainWindow w;
    w.show();
    // The window's own first pages have been asked for: none of them
    // replaces the pages this test opens.
    QTRY_VERIFY_WITH_TIMEOUT(w.webPageCalls() >= 4, 10000);
    WebWidget *news = w.marketPage(QStringLiteral("news"));
    // Before leaving it, the news tab must be on its first page with the bridge done.
    QVERIFY(waitForBridge(news->view(), QStringLiteral("/pc/article/list.cgi")));
    news->setUrl(QUrl(m_market->url() + QStringLiteral("pc/web/home.cgi")));
    QVERIFY(waitForBridge(news->view(), QStringLiteral("/pc/web/home.cgi")));
    w.tabWidget()->setCurrentWidget(news);
    // The element with id "relative" on home.cgi leads to second.cgi.
    click(news->view(), QStringLiteral("relative"));
    QVERIFY(waitForPage(news->view(), QStringLiteral("/pc/web/second.cgi")));
    const int index = w.tabWidget()->indexOf(news);
    // The tab bar's signal is emitted directly, without a mouse click, and the expected result is
    // the tab's first page list.cgi, not home.cgi set by setUrl above.
    emit w.tabWidget()->tabBar()->tabBarClicked(index);
    QVERIFY(waitForPage(news->view(), QStringLiteral("/pc/article/list.cgi")));
}

void TestWebWindows::clickOnShownMarketTabReturnsToFirstPage_data()
{
    // Each row names a tab, the path of its first page, how to leave it and the path reached after
    // leaving.
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("firstPath");
    // How the user leaves the first page: "link:" a link of the page to
    // click, "search:" a text typed into the window's search box, "open:" an
    // address another part of the program opens in the view.
    QTest::addColumn<QString>("leave");
    QTest::addColumn<QString>("awayPath");
    QTest::newRow("news, an article") << "news" << "/pc/article/list.cgi" << "link:ul.news a"
                                      << "/pc/game/detail.cgi";
    QTest::newRow("games, a game's page") << "game" << "/pc/game/recommended.cgi" << "link:.name a"
                                          << "/pc/game/detail.cgi";
    QTest::newRow("games, a search") << "game" << "/pc/game/recommended.cgi" << QStringLiteral("search:赛车")
                                     << "/pc/misc/search.cgi";
    // For the "ads" tab the first page is a game detail page, and "open:" loads recommended.cgi,
    // which is the game tab's first page.
    QTest::newRow("featured game, another page") << "ads" << "/pc/game/detail.cgi" << "open:pc/game/recommended.cgi"
                                                 << "/pc/game/recommended.cgi";
}

void TestWebWindows::clickOnShownMarketTabReturnsToFirstPage()
{
    QFETCH(QString, tab);
    QFETCH(QString, firstPath);
    QFETCH(QString, leave);
    QFETCH(QString, awayPath);
    MainWindow w;
    w.show();
    // The tab bar is later clicked with a real mouse event at a tab's geometry, so the window must
    // be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Every page of the window has been asked for.
    QTRY_VERIFY_WITH_TIMEOUT(w.webPageCalls() >= 4, 10000);
    WebWidget *web = w.marketPage(tab);
    QVERIFY(web);
    QVERIFY(waitForBridge(web->view(), firstPath));
    w.tabWidget()->setCurrentWidget(web);

    // section splits at colons: index 0 is the text before the first colon and index 1 onward is
    // everything after it, so "open:pc/game/recommended.cgi" gives "open" and
    // "pc/game/recommended.cgi".
    const QString how = leave.section(QLatin1Char(':'), 0, 0);
    const QString what = leave.section(QLatin1Char(':'), 1);
    if (how == QLatin1String("link")) {
        // The selector from the row is put into the script as it stands.
        runScript(web->view(), QStringLiteral("document.querySelector('%1').click(); true").arg(what));
    } else if (how == QLatin1String("search")) {
        auto *edit = w.findChild<QLineEdit *>(QStringLiteral("searchEdit"));
        QVERIFY(edit);
        edit->setFocus();
        // The Chinese search text arrives as an input-method commit string, and the check below
        // confirms it reached the edit before Return submits it.
        QInputMethodEvent typed;
        typed.setCommitString(what);
        QApplication::sendEvent(edit, &typed);
        QCOMPARE(edit->text(), what);
        QTest::keyClick(edit, Qt::Key_Return);
    } else {
        // The "open:" case loads the address on the widget directly rather than through the page.
        web->load(QUrl(m_market->url() + what));
    }
    QVERIFY(waitForPage(web->view(), awayPath));
    // Leaving the first page must not switch to another tab.
    QCOMPARE(w.tabWidget()->currentWidget(), web);

    // The user's click on the tab that is already shown.
    QTabBar *bar = w.tabWidget()->tabBar();
    // Unlike shownTabClickedAgainGoesHome, this is a real mouse click at the centre of the tab's
    // rectangle.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(w.tabWidget()->indexOf(web)).center());
    QVERIFY(waitForBridge(web->view(), firstPath));
    QCOMPARE(w.tabWidget()->currentWidget(), web);
    // The home button is polled because it only becomes disabled after the window notices the
    // first page again.
    QTRY_VERIFY_WITH_TIMEOUT(!web->homeButton()->isEnabled(), 5000);
}

void TestWebWindows::noPopupWithRecommendOff()
{
    MainWindow w;
    // Twelve ticks with recommend off must not bring the pop-up up.
    for (int tick = 0; tick < 12; ++tick)
        w.timeDone();
    QVERIFY(!w.recommendationPopup());
    // The same ticks with the option on bring it up once.
    Settings::instance()->recommend = true;
    // A fresh window starts its tick count from zero, like the first one.
    MainWindow on;
    for (int tick = 0; tick < 12; ++tick)
        on.timeDone();
    QVERIFY(on.recommendationPopup());
}

void TestWebWindows::popupLinkOpensInGamePageAndPopupClosesAfter30s()
{
    Settings::instance()->recommend = true;
    MainWindow w;
    // The loop stops as soon as the pop-up exists, so it must appear within 11 ticks.
    for (int tick = 0; tick < 11 && !w.recommendationPopup(); ++tick)
        w.timeDone();
    WebPopupDlg *popup = w.recommendationPopup();
    QVERIFY(popup);
    QElapsedTimer shown;
    // The clock starts only after the pop-up is found, so it measures a little less than the
    // pop-up's own timer.
    shown.start();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->autoCloseDelay(), 30000);
    QVERIFY(waitForBridge(popup->view(), QStringLiteral("/pc/misc/popup.cgi")));

    // The window's own pages have all been asked for, so none replaces the link's page.
    QTRY_VERIFY_WITH_TIMEOUT(w.webPageCalls() >= 4, 10000);
    // The spy shows that the page's click reached the pop-up's bridge object.
    QSignalSpy clicked(popup->bridge(), &QtInstall::clicked);
    runScript(popup->view(), QStringLiteral("document.querySelector('.name a').click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 1, 5000);
    WebWidget *game = w.marketPage(QStringLiteral("game"));
    QTRY_COMPARE_WITH_TIMEOUT(game->requestedUrl().path(), QStringLiteral("/pc/game/detail.cgi"), 5000);
    QCOMPARE(w.tabWidget()->currentWidget(), w.page(QStringLiteral("game")));
    // The pop-up itself stays on its page.
    QCOMPARE(popup->view()->url().path(), QStringLiteral("/pc/misc/popup.cgi"));

    // Waits up to 40 s, 10 s more than the 30000 ms delay.
    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 40000);
    // 29000 rather than 30000 allows for the gap between the pop-up starting its timer and the
    // clock starting above.
    QVERIFY2(shown.elapsed() >= 29000, qPrintable(QString::number(shown.elapsed())));
}

void TestWebWindows::floatingWindowBringsWindowBack()
{
    MainWindow w;
    // The window is hidden first, so the visibility check after the button click shows that the
    // click brought it back.
    w.hide();
    SuspendDlg floating;
    floating.show();
    QVERIFY(floating.isVisible());

    // The pointer resting on it keeps it open; gone, it hides.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&floating, &enter);
    // With the pointer over it, a tick must leave the window shown.
    floating.timeDone();
    QVERIFY(floating.isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&floating, &leave);
    floating.timeDone();
    QVERIFY(!floating.isVisible());

    // It is shown again because the previous tick hid it.
    floating.show();
    auto *start = floating.findChild<QPushButton *>(QStringLiteral("startButton"));
    QVERIFY(start);
    // The text check confirms the right button before it is clicked.
    QCOMPARE(start->text(), QStringLiteral("马上启动游戏助手"));
    start->click();
    QVERIFY(w.isVisible());
    QVERIFY(!floating.isVisible());
}

// The Q_OBJECT class is declared in this .cpp, so its meta-object code comes from
// tst_webwindows.moc, included below.
LUMBRA_TEST_MAIN(TestWebWindows)
#include "tst_webwindows.moc"
