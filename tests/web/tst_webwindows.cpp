// The market pages of the main window, the recommendation pop-up and the
// floating window, with the window's tracking against a private adb server.
#include "app/settings.h"
#include "device/phone.h"
#include "downloads/miniweb.h"
#include "downloads/webbridgehub.h"
#include "downloads/webwidget.h"
#include "support/adbserver.h"
#include "support/marketsim.h"
#include "support/testmain.h"
#include "ui/mainwindow.h"
#include "ui/mainwindowhooks.h"
#include "ui/suspenddlg.h"
#include "ui/webpopupdlg.h"
#include "webtesthelpers.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <memory>

using namespace lumbra::test;

class TestWebWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void pageInstallReachesWindow();
    void shownTabClickedAgainGoesHome();
    void noPopupWithRecommendOff();
    void popupLinkOpensInGamePageAndPopupClosesAfter30s();
    void floatingWindowBringsWindowBack();

private:
    AdbServer *m_adb = nullptr;
    MarketSim *m_market = nullptr;
};

void TestWebWindows::initTestCase()
{
    m_adb = new AdbServer;
    QVERIFY(m_adb->isRunning());
    m_market = new MarketSim;
    QVERIFY(m_market->isRunning());
    qputenv("LUMBRA_MARKET_URL", m_market->url().toUtf8());
    MainWindowHooks::instance().quitApplication = [](int) {};
}

void TestWebWindows::cleanupTestCase()
{
    delete m_market;
    Phone::instance().stopConnect();
    delete m_adb;
}

void TestWebWindows::init()
{
    QVERIFY(m_market->reset());
    Settings::instance()->minExit = true;
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
}

void TestWebWindows::pageInstallReachesWindow()
{
    MainWindow w;
    QSignalSpy queued(&w, qOverload<App>(&MainWindow::netInstall));
    App app;
    app.appName = QStringLiteral("星辰物语");
    emit WebBridgeHub::instance().netInstall(app);
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().first().value<App>().appName, app.appName);

    // A link of a view that does not open links itself lands in the game page.
    const QString detail = m_market->url() + QStringLiteral("pc/game/detail.cgi?gameId=233812");
    emit WebBridgeHub::instance().openInGamePage(detail);
    QCOMPARE(w.marketPage(QStringLiteral("game"))->requestedUrl().toString(), detail);
    QCOMPARE(w.tabWidget()->currentWidget(), w.page(QStringLiteral("game")));
}

void TestWebWindows::shownTabClickedAgainGoesHome()
{
    MainWindow w;
    w.show();
    WebWidget *news = w.marketPage(QStringLiteral("news"));
    news->setUrl(QUrl(m_market->url() + QStringLiteral("pc/web/home.cgi")));
    QVERIFY(waitForBridge(news->view(), QStringLiteral("/pc/web/home.cgi")));
    w.tabWidget()->setCurrentWidget(news);
    click(news->view(), QStringLiteral("relative"));
    QVERIFY(waitForPage(news->view(), QStringLiteral("/pc/web/second.cgi")));
    const int index = w.tabWidget()->indexOf(news);
    emit w.tabWidget()->tabBar()->tabBarClicked(index);
    QVERIFY(waitForPage(news->view(), QStringLiteral("/pc/web/home.cgi")));
}

void TestWebWindows::noPopupWithRecommendOff()
{
    MainWindow w;
    for (int tick = 0; tick < 12; ++tick)
        w.timeDone();
    QVERIFY(!w.recommendationPopup());
    // The same ticks with the option on bring it up once.
    Settings::instance()->recommend = true;
    MainWindow on;
    for (int tick = 0; tick < 12; ++tick)
        on.timeDone();
    QVERIFY(on.recommendationPopup());
}

void TestWebWindows::popupLinkOpensInGamePageAndPopupClosesAfter30s()
{
    Settings::instance()->recommend = true;
    MainWindow w;
    for (int tick = 0; tick < 11 && !w.recommendationPopup(); ++tick)
        w.timeDone();
    WebPopupDlg *popup = w.recommendationPopup();
    QVERIFY(popup);
    QElapsedTimer shown;
    shown.start();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->autoCloseDelay(), 30000);
    QVERIFY(waitForBridge(popup->view(), QStringLiteral("/pc/misc/popup.cgi")));

    // The window's own pages have all been asked for, so none replaces the link's page.
    QTRY_VERIFY_WITH_TIMEOUT(w.webPageCalls() >= 4, 10000);
    QSignalSpy clicked(popup->bridge(), &QtInstall::clicked);
    runScript(popup->view(), QStringLiteral("document.querySelector('.name a').click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 1, 5000);
    WebWidget *game = w.marketPage(QStringLiteral("game"));
    QTRY_COMPARE_WITH_TIMEOUT(game->requestedUrl().path(), QStringLiteral("/pc/game/detail.cgi"), 5000);
    QCOMPARE(w.tabWidget()->currentWidget(), w.page(QStringLiteral("game")));
    // The pop-up itself stays on its page.
    QCOMPARE(popup->view()->url().path(), QStringLiteral("/pc/misc/popup.cgi"));

    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 40000);
    QVERIFY2(shown.elapsed() >= 29000, qPrintable(QString::number(shown.elapsed())));
}

void TestWebWindows::floatingWindowBringsWindowBack()
{
    MainWindow w;
    w.hide();
    SuspendDlg floating;
    floating.show();
    QVERIFY(floating.isVisible());

    // The pointer resting on it keeps it open; gone, it hides.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&floating, &enter);
    floating.timeDone();
    QVERIFY(floating.isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&floating, &leave);
    floating.timeDone();
    QVERIFY(!floating.isVisible());

    floating.show();
    auto *start = floating.findChild<QPushButton *>(QStringLiteral("startButton"));
    QVERIFY(start);
    QCOMPARE(start->text(), QStringLiteral("马上启动游戏助手"));
    start->click();
    QVERIFY(w.isVisible());
    QVERIFY(!floating.isVisible());
}

LUMBRA_TEST_MAIN(TestWebWindows)
#include "tst_webwindows.moc"
