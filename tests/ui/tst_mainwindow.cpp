// The main window against the market simulator: tabs and their pages, the
// staggered page loads, the market's menu configuration, search, drops,
// hand-over and closing.
#include "support/testmain.h"

#include "app/settings.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "device/phoneunconnectform.h"
#include "support/marketsim.h"
#include "support/testpeers.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "downloads/webwidget.h"
#include "widgets/messagedlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QScreen>
#include <QSettings>
#include <QDate>
#include <QTranslator>
#include <QMenu>
#include <QPointer>
#include <QUrlQuery>
#include <memory>

// Stands in for the system-wide shortcut object.
class FakeShortcut : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // Gives the window a signal to connect to on the object the createShortcut hook returns; the
    // test never emits it.
    void activated();
};

namespace {
// The message window on screen, if any.
MessageDlg *visibleMessageDlg()
{
    // Returns the first visible MessageDlg among the top-level windows, or nullptr when there is
    // none. Hidden dialogs are skipped because they can remain until cleanup deletes them.
    for (QWidget *tl : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<MessageDlg *>(tl); d && d->isVisible())
            return d;
    }
    return nullptr;
}
} // namespace

// initTestCase and cleanupTestCase run once for the whole case. init and cleanup run around every
// test function, and around every data row.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startupLayout();
    void showPageNumbers_data();
    void showPageNumbers();
    void staggeredPageLoads();
    void menuConfigurationFromMarket();
    void menuConfigurationBodies_data();
    void menuConfigurationBodies();
    void searchSendsEncodedText();
    void emptySearchAsks();
    void dropHandling();
    void installFilesHandOver();
    void closeWithMinExitOn();
    void closeWithMinExitOffIdle();
    void closeWithMinExitOffWhileInstalling();
    void unfinishedTasksAskWhenWanted_data();
    void unfinishedTasksAskWhenWanted();
    void trayMenu();
    void hotKeyHook();
    void updateCheckAtStart_data();
    void updateCheckAtStart();

private:
    // Each test owns its window through the returned pointer, so the window is destroyed when the
    // test function ends.
    std::unique_ptr<MainWindow> makeWindow();
    QStringList tabTexts(const MainWindow &w) const;

    // Started in initTestCase with the market simulator and stopped in cleanupTestCase.
    TestPeers m_peers;
    // Taken from m_peers and stays null until initTestCase has run.
    MarketSim *m_market = nullptr;
    // Exit codes recorded by the quitApplication hook, so a quit asked for by the window never
    // ends the test process.
    QList<int> m_quits;
};

void TestMainWindow::initTestCase()
{
    // A private adb server without phones: the window's tracking runs against it.
    QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
    m_market = m_peers.market();
    // The translator is parented to qApp, so it lasts for the whole run. It is installed before
    // any window exists, so the Chinese texts the tests compare against are in place. A failed
    // load fails the whole case.
    QTranslator *translator = new QTranslator(qApp);
    QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
    qApp->installTranslator(translator);
    // Replaces the real quit for every test; init clears m_quits before each one.
    MainWindowHooks::instance().quitApplication = [this](int code) { m_quits << code; };
}

// Resets shared state before each test. The market is reset and its menu configuration has an
// empty recommendation list, so by default every tab stays. The settings and hooks are put back to
// known values so that nothing a previous test changed carries over. Tests that need other values
// set them after this.
void TestMainWindow::init()
{
    m_quits.clear();
    QVERIFY(m_market->reset());
    QVERIFY(m_market->configure({{QStringLiteral("menu_bar"), QJsonObject{{QStringLiteral("recommendations"), QJsonArray()}}}}));
    Settings::instance()->minExit = true;
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
    MainWindowHooks::instance().installQueueRunning = nullptr;
    MainWindowHooks::instance().unfinishedInstalls = nullptr;
    Settings::instance()->unInstallOver = false;
}

void TestMainWindow::cleanup()
{
    // The hotKeyHook lambda captures that test's locals by reference, so it must not outlive the
    // test.
    MainWindowHooks::instance().createShortcut = nullptr;
    // Deletes every MessageDlg left at top level, visible or not, so that visibleMessageDlg in a
    // later test cannot find an old question.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MessageDlg *>(w))
            delete w;
    }
}

void TestMainWindow::cleanupTestCase()
{
    // Stops the phone connection before its peers go away.
    Phone::instance().stopConnect();
    m_peers.stop();
}

std::unique_ptr<MainWindow> TestMainWindow::makeWindow()
{
    auto w = std::make_unique<MainWindow>();
    return w;
}

// Returns the tab labels in tab order.
QStringList TestMainWindow::tabTexts(const MainWindow &w) const
{
    QStringList texts;
    for (int i = 0; i < w.tabWidget()->count(); ++i)
        texts << w.tabWidget()->tabText(i);
    return texts;
}

void TestMainWindow::startupLayout()
{
    auto w = makeWindow();
    // Constructing the window registers it as the single instance and as the current host.
    // Resetting the pointer at the end must clear both.
    QCOMPARE(MainWindow::instance(), w.get());
    // Dialogs and views below the window reach it as their host.
    QCOMPARE(WindowHost::current(), static_cast<WindowHost *>(w.get()));
    QCOMPARE(w->windowTitle(), QStringLiteral("Zolvex安卓游戏助手"));
    // 980x693 where the screen has room; never more than its available area.
    const QRect area = w->screen()->availableGeometry();
    // The expected size is 980x693 shrunk to the screen's available size, so the test also holds
    // on small screens.
    QCOMPARE(w->size(), QSize(980, 693).boundedTo(area.size()));
    QVERIFY(area.contains(w->geometry()));
    QCOMPARE(w->objectName(), QStringLiteral("MainWindowWidget"));
    // Radius 15 matches roundedFrameRadius(980) from the dialog tests.
    QVERIFY(w->styleSheet().startsWith(
        QStringLiteral("#MainWindowWidget{border:1px groove rgb(68,157,216);border-radius:15px;}\n")));
    QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(w->isVisible());
    QCOMPARE(tabTexts(*w), (QStringList{QStringLiteral("我的手机"), QStringLiteral("新闻资讯"), QStringLiteral("游戏推荐"),
                                        QStringLiteral("安装任务"), QStringLiteral("应用管理"), QStringLiteral("星辰物语")}));
    QStringList names;
    for (int i = 0; i < w->tabWidget()->count(); ++i)
        names << w->tabWidget()->widget(i)->objectName();
    // Object names follow the same order as the labels above; showPage and marketPage look pages
    // up by these names.
    QCOMPARE(names, (QStringList{QStringLiteral("phone"), QStringLiteral("news"), QStringLiteral("game"),
                                 QStringLiteral("apks"), QStringLiteral("apps"), QStringLiteral("ads")}));
    // With no phone attached, the status text reads "connecting" and only the unconnected form is
    // shown.
    QCOMPARE(w->statusText(), QStringLiteral("正在连接手机..."));
    QVERIFY(w->unconnectForm()->isVisible());
    QVERIFY(!w->connectedForm()->isVisible());
    QCOMPARE(w->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->placeholderText(), QStringLiteral("查找游戏"));
    w.reset();
    QCOMPARE(MainWindow::instance(), nullptr);
    QCOMPARE(WindowHost::current(), nullptr);
}

void TestMainWindow::showPageNumbers_data()
{
    // The numbers do not follow tab order: 2 is news, 3 game, 4 ads and 5 apks. The rows for 1, 6
    // and -1 expect "apps" because the test starts on that page and those numbers must leave it
    // alone.
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("page");
    QTest::newRow("0 phone") << 0 << QStringLiteral("phone");
    QTest::newRow("1 nothing") << 1 << QStringLiteral("apps");
    QTest::newRow("2 news") << 2 << QStringLiteral("news");
    QTest::newRow("3 game") << 3 << QStringLiteral("game");
    QTest::newRow("4 ads") << 4 << QStringLiteral("ads");
    QTest::newRow("5 apks") << 5 << QStringLiteral("apks");
    QTest::newRow("6 nothing") << 6 << QStringLiteral("apps");
    QTest::newRow("-1 nothing") << -1 << QStringLiteral("apps");
}

void TestMainWindow::showPageNumbers()
{
    QFETCH(int, n);
    QFETCH(QString, page);
    auto w = makeWindow();
    // No number selects "apps", so starting here shows whether showPage changed anything.
    w->tabWidget()->setCurrentWidget(w->page(QStringLiteral("apps")));
    w->showPage(n);
    QCOMPARE(w->tabWidget()->currentWidget()->objectName(), page);
}

void TestMainWindow::staggeredPageLoads()
{
    // The clock starts before the window is built, so each time is measured from construction.
    QElapsedTimer clock;
    clock.start();
    auto w = makeWindow();
    QMap<QString, QList<qint64>> loads;
    for (const QString &name : {QStringLiteral("news"), QStringLiteral("game"), QStringLiteral("ads")}) {
        // Records the time of each load request per page; a page asked to load twice would show
        // two entries.
        connect(w->marketPage(name), &WebWidget::loadRequested, this,
                [&loads, &clock, name](const QUrl &) { loads[name] << clock.elapsed(); });
    }
    // The chain ends at its sixth call, 2.5 s after start.
    QTRY_COMPARE_WITH_TIMEOUT(w->webPageCalls(), 6, 10000);
    QCOMPARE(loads.value(QStringLiteral("news")).size(), 1);
    QCOMPARE(loads.value(QStringLiteral("game")).size(), 1);
    QCOMPARE(loads.value(QStringLiteral("ads")).size(), 1);
    const qint64 news = loads[QStringLiteral("news")].first();
    const qint64 game = loads[QStringLiteral("game")].first();
    const qint64 ads = loads[QStringLiteral("ads")].first();
    qInfo() << "page loads at" << news << game << ads << "ms";
    // Each page loads at least 480 ms after the previous one, and the first at least 480 ms after
    // construction.
    QVERIFY(news >= 480);
    QVERIFY(game - news >= 480);
    QVERIFY(ads - game >= 480);
    // Loose upper bounds only: a busy machine may be late, never early.
    QVERIFY(ads < 6000);

    // Each page's URL is built on the simulator's base URL.
    QCOMPARE(w->marketPage(QStringLiteral("news"))->requestedUrl(), QUrl(m_market->url() + "pc/article/list.cgi"));
    QCOMPARE(w->marketPage(QStringLiteral("game"))->requestedUrl(), QUrl(m_market->url() + "pc/game/recommended.cgi"));
    QCOMPARE(w->marketPage(QStringLiteral("ads"))->requestedUrl(),
             QUrl(m_market->url() + "pc/game/detail.cgi?gameId=233812"));
    // The browser really asks the market, once per page.
    QTRY_VERIFY_WITH_TIMEOUT(m_market->requests(QStringLiteral("/pc/game/detail.cgi")).size() == 1, 30000);
    QCOMPARE(m_market->requests(QStringLiteral("/pc/article/list.cgi")).size(), 1);
    QCOMPARE(m_market->requests(QStringLiteral("/pc/game/recommended.cgi")).size(), 1);
    // Long after the sixth call the chain has not gone on.
    QCOMPARE(w->webPageCalls(), 6);
    QCOMPARE(loads.value(QStringLiteral("news")).size(), 1);
}

void TestMainWindow::menuConfigurationFromMarket()
{
    // Naming game_recommended and app_manager removes those two tabs, leaving four. Search stays
    // visible because game_search is not listed.
    const QJsonArray items{QJsonObject{{QStringLiteral("item_name"), QStringLiteral("game_recommended")}},
                           QJsonObject{{QStringLiteral("item_name"), QStringLiteral("app_manager")}}};
    QVERIFY(m_market->configure({{QStringLiteral("menu_bar"), QJsonObject{{QStringLiteral("recommendations"), items}}}}));
    auto w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w->tabWidget()->count(), 4, 10000);
    QCOMPARE(tabTexts(*w), (QStringList{QStringLiteral("我的手机"), QStringLiteral("新闻资讯"), QStringLiteral("安装任务"),
                                        QStringLiteral("星辰物语")}));
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("searchWrapWidget"))->isVisible());
    // The window asks the menu endpoint exactly once and sends an x-client-type header.
    const QJsonArray seen = m_market->requests(QStringLiteral("/webservice/rest/1.0/market/recommendations/PC_CLIENT_MENU_BAR"));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(MarketSim::header(seen.first().toObject(), QStringLiteral("x-client-type")), QStringLiteral("QMX_PC"));
    // showPage of a removed page leaves the current tab alone.
    w->showPage(0);
    // In showPageNumbers, 3 is the game page. It has been removed here, so the phone page stays
    // current.
    w->showPage(3);
    QCOMPARE(w->tabWidget()->currentWidget()->objectName(), QStringLiteral("phone"));
}

void TestMainWindow::menuConfigurationBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<bool>("searchShown");
    // game_search hides the search box but removes no tab. Unparseable or truncated bodies change
    // nothing: six tabs, and search still shown.
    QTest::newRow("search only") << QByteArray(R"({"recommendations":[{"item_name":"game_search"}]})") << 6 << false;
    QTest::newRow("all three")
        << QByteArray(R"({"recommendations":[{"item_name":"game_search"},{"item_name":"game_recommended"},{"item_name":"app_manager"}]})")
        << 4 << false;
    QTest::newRow("garbage") << QByteArray("\x01\x02not json") << 6 << true;
    QTest::newRow("truncated") << QByteArray(R"({"recommendations":[{"item_name":"app_man)") << 6 << true;
}

void TestMainWindow::menuConfigurationBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, tabs);
    QFETCH(bool, searchShown);
    auto w = makeWindow();
    w->applyMenuBarConfig(body);
    w->applyMenuBarConfig(body); // a second answer removes nothing more
    QCOMPARE(w->tabWidget()->count(), tabs);
    QCOMPARE(w->findChild<QWidget *>(QStringLiteral("searchWrapWidget"))->isVisible(), searchShown);
    // Whatever is removed, the ads page remains the last tab.
    QCOMPARE(w->tabWidget()->widget(w->tabWidget()->count() - 1)->objectName(), QStringLiteral("ads"));
}

void TestMainWindow::searchSendsEncodedText()
{
    auto w = makeWindow();
    // The text contains &, #, ? and a space, which would break a query string if sent unencoded,
    // and 40 extra characters so that it runs past 30.
    const QString typed = QStringLiteral("星辰&type=app#x?y ") + QString(40, QLatin1Char('z'));
    // Only the first 30 characters are expected to be sent.
    const QString sent = typed.left(30);
    auto *edit = w->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    edit->setText(typed);
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("searchButton")), Qt::LeftButton);
    QCOMPARE(w->tabWidget()->currentWidget()->objectName(), QStringLiteral("game"));
    const QUrl url = w->marketPage(QStringLiteral("game"))->requestedUrl();
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), sent);

    // What reaches the market: the whole text in q, and the type untouched.
    QTRY_VERIFY_WITH_TIMEOUT(!m_market->requests(QStringLiteral("/pc/misc/search.cgi")).isEmpty(), 30000);
    const QString path = m_market->requests(QStringLiteral("/pc/misc/search.cgi")).first().toObject()
                             .value(QStringLiteral("path")).toString();
    const QUrlQuery query(QUrl(QStringLiteral("http://x") + path));
    QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), sent);
    // A single "game" value for type shows that the & inside the text did not add a second type
    // item.
    QCOMPARE(query.allQueryItemValues(QStringLiteral("type")), QStringList{QStringLiteral("game")});

    // Return in the box searches too.
    QSignalSpy loads(w->marketPage(QStringLiteral("game")), &WebWidget::loadRequested);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(loads.count(), 1);
}

void TestMainWindow::emptySearchAsks()
{
    auto w = makeWindow();
    QString shownText;
    bool cancelHidden = false;
    // The zero timer fires only once an event loop runs. That happens while searchGame has its
    // question open, so the lambda reads the dialog and cancels it. If no dialog is shown,
    // shownText stays empty and the compare below fails.
    QTimer::singleShot(0, this, [&] {
        MessageDlg *dlg = visibleMessageDlg();
        if (!dlg)
            return;
        shownText = dlg->message();
        cancelHidden = dlg->cancelPushButton()->isHidden();
        dlg->clickedCancel();
    });
    const QUrl before = w->marketPage(QStringLiteral("game"))->requestedUrl();
    w->searchGame();
    QCOMPARE(shownText, QStringLiteral("请输入搜索内容"));
    QVERIFY(cancelHidden);
    // Cancelling leaves the game page's requested URL as it was before the search.
    QCOMPARE(w->marketPage(QStringLiteral("game"))->requestedUrl(), before);
}

void TestMainWindow::dropHandling()
{
    QTemporaryDir dir;
    // The apk name has an upper-case extension, and the text file sits beside it. A third URL,
    // added below, points to an apk that was never created.
    const QString apk = dir.filePath(QStringLiteral("游戏.APK"));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    for (const QString &path : {apk, text}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    auto w = makeWindow();
    QVERIFY(w->acceptDrops());
    QSignalSpy dropped(w.get(), &MainWindow::fileDropped);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(apk), QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.apk"))),
                  QUrl::fromLocalFile(text)});
    // As a drag arrives: it enters (the window takes any drag), moves, drops.
    QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(QPoint(110, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &move);
    QDropEvent drop(QPointF(110, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &drop);
    // Only the existing apk is passed on. The missing apk and the .txt file produce no signal, and
    // the upper-case .APK is accepted.
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first().first().toString(), apk);
}

void TestMainWindow::installFilesHandOver()
{
    auto w = makeWindow();
    w->hide();
    QSignalSpy dropped(w.get(), &MainWindow::fileDropped);
    // An empty list emits nothing and leaves the hidden window hidden.
    w->installFiles({});
    QCOMPARE(dropped.count(), 0);
    QVERIFY(!w->isVisible());
    w->installFiles({QStringLiteral("/tmp/a.apk"), QStringLiteral("/tmp/b c.apk")});
    // One fileDropped per path, in the order given, and the window is shown again.
    QCOMPARE(dropped.count(), 2);
    QCOMPARE(dropped.at(0).first().toString(), QStringLiteral("/tmp/a.apk"));
    QCOMPARE(dropped.at(1).first().toString(), QStringLiteral("/tmp/b c.apk"));
    QVERIFY(w->isVisible());
}

void TestMainWindow::closeWithMinExitOn()
{
    Settings::instance()->minExit = true;
    auto w = makeWindow();
    QVERIFY(w->isVisible());
    // No system tray here: a hidden window could not be brought back, so it
    // goes to the taskbar instead (the tray case is tst_trayicon's).
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // With minExit on, the close button minimizes the window and asks no quit.
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QVERIFY(w->isVisible());
    QVERIFY(w->isMinimized());
    QVERIFY(m_quits.isEmpty());
    QVERIFY(!w->isExiting());
    // showTop brings the window back from minimized.
    w->showTop();
    QVERIFY(!w->isMinimized());
    QVERIFY(!w->close()); // Alt+F4 and the like do the same
    QVERIFY(w->isVisible());
    QVERIFY(w->isMinimized());
    QVERIFY(m_quits.isEmpty());
    // The tray's "quit" quits without asking.
    MainWindowHooks::instance().installQueueRunning = [] { return true; };
    w->closeWindowSure();
    QCOMPARE(m_quits, QList<int>{0});
    QVERIFY(w->isExiting());
}

void TestMainWindow::closeWithMinExitOffIdle()
{
    Settings::instance()->minExit = false;
    auto w = makeWindow();
    // With minExit off and nothing installing, the close button quits with code 0 at once, hides
    // the window and shows no question.
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(m_quits, QList<int>{0});
    QVERIFY(w->isExiting());
    QVERIFY(!w->isVisible());
    QVERIFY(!visibleMessageDlg());
    Settings::instance()->minExit = false;
    auto w2 = makeWindow();
    // A second window with the same setting accepts a plain close().
    QVERIFY(w2->close()); // the system's close is accepted
}

void TestMainWindow::closeWithMinExitOffWhileInstalling()
{
    Settings::instance()->minExit = false;
    MainWindowHooks::instance().installQueueRunning = [] { return true; };
    auto w = makeWindow();
    // While installs run, closeWindow asks first instead of quitting.
    w->closeWindow();
    QVERIFY(m_quits.isEmpty());
    MessageDlg *question = visibleMessageDlg();
    QVERIFY(question);
    QCOMPARE(question->message(), QStringLiteral("正在安装游戏,是否退出?"));
    // "No": the program goes on.
    QTest::mouseClick(question->cancelPushButton(), Qt::LeftButton);
    QVERIFY(m_quits.isEmpty());
    QVERIFY(!w->isExiting());
    // Asked again, "yes".
    w->closeWindow();
    question = visibleMessageDlg();
    QVERIFY(question);
    QTest::mouseClick(question->okPushButton(), Qt::LeftButton);
    QCOMPARE(m_quits, QList<int>{0});
    QVERIFY(w->isExiting());
}

void TestMainWindow::unfinishedTasksAskWhenWanted_data()
{
    // A question is expected only when the option is on and at least one task is left.
    QTest::addColumn<bool>("option");
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("asks");
    QTest::newRow("option on, two tasks left") << true << 2 << true;
    QTest::newRow("option on, queue empty") << true << 0 << false;
    QTest::newRow("option off, two tasks left") << false << 2 << false;
}

// "退出助手时提示有未完成的安装任务": quitting (close button or the tray's
// "退出") asks first while tasks wait, downloads are paused or rows are not
// installed yet.
void TestMainWindow::unfinishedTasksAskWhenWanted()
{
    QFETCH(bool, option);
    QFETCH(int, left);
    QFETCH(bool, asks);
    Settings::instance()->minExit = false;
    Settings::instance()->unInstallOver = option;
    // The hook's count decides the question and appears in its message.
    MainWindowHooks::instance().unfinishedInstalls = [left] { return left; };
    // Both quit paths are tried. A new window is built in each round, and the one from the
    // previous round has already been destroyed at the end of that round.
    for (const bool fromTray : {false, true}) {
        m_quits.clear();
        auto w = makeWindow();
        // Action 3, after the separator, is the tray's quit entry, as trayMenu checks.
        if (fromTray)
            w->trayMenu()->actions().at(3)->trigger();
        else
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
        if (!asks) {
            QCOMPARE(m_quits, QList<int>{0});
            QVERIFY(!visibleMessageDlg());
            continue;
        }
        QVERIFY(m_quits.isEmpty());
        MessageDlg *question = visibleMessageDlg();
        QVERIFY2(question, fromTray ? "tray" : "close button");
        QCOMPARE(question->message(), QStringLiteral("还有%1个未完成的安装任务,是否退出?").arg(left));
        QTest::mouseClick(question->cancelPushButton(), Qt::LeftButton);
        QVERIFY(m_quits.isEmpty());
        QVERIFY(!w->isExiting());
        // Cancelling must not end anything, so the same path is taken again and answered yes.
        if (fromTray)
            w->trayMenu()->actions().at(3)->trigger();
        else
            w->closeWindow();
        question = visibleMessageDlg();
        QVERIFY(question);
        QTest::mouseClick(question->okPushButton(), Qt::LeftButton);
        QCOMPARE(m_quits, QList<int>{0});
    }
}

void TestMainWindow::trayMenu()
{
    auto w = makeWindow();
    QMenu *menu = w->trayMenu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Four entries, with the separator shown as "-".
    QCOMPARE(texts, (QStringList{QStringLiteral("最小化(&N)"), QStringLiteral("打开手机助手(&N)"), QStringLiteral("-"),
                                 QStringLiteral("退出(&Q)")}));
    // The tray's minimize entry hides the window rather than minimizing it.
    menu->actions().at(0)->trigger();
    QVERIFY(!w->isVisible());
    menu->actions().at(1)->trigger();
    QVERIFY(w->isVisible());
    // A Context activation opens only the menu: it does not show a hidden window. Trigger and
    // DoubleClick do show it.
    w->iconActivated(QSystemTrayIcon::Context);
    w->hide();
    w->iconActivated(QSystemTrayIcon::Context);
    QVERIFY(!w->isVisible());
    w->iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(w->isVisible());
    w->hide();
    w->iconActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w->isVisible());
    menu->actions().at(3)->trigger();
    QCOMPARE(m_quits, QList<int>{0});
}

void TestMainWindow::hotKeyHook()
{
    int created = 0;
    QString lastSequence;
    // Counts shortcut creations and records each key sequence in portable text. The fake is
    // parented to the window, so it is destroyed along with it.
    MainWindowHooks::instance().createShortcut = [&](const QKeySequence &seq, QWidget *parent) -> QObject * {
        ++created;
        lastSequence = seq.toString(QKeySequence::PortableText);
        return new FakeShortcut(parent);
    };
    auto w = makeWindow();
    Settings::instance()->hotKey = QStringLiteral("Ctrl+Shift+V");
    w->registHotKey();
    QCOMPARE(created, 1);
    QCOMPARE(lastSequence, QStringLiteral("Ctrl+Shift+V"));
    QPointer<QObject> first = w->hotKeyShortcut();
    Settings::instance()->hotKey.clear();
    w->registHotKey(); // an empty setting keeps what is there
    QCOMPARE(created, 1);
    QCOMPARE(w->hotKeyShortcut(), first.data());
    Settings::instance()->hotKey = QStringLiteral("Ctrl+Alt+S");
    w->registHotKey();
    QCOMPARE(created, 2);
    // Registering a new key deletes the previous shortcut object, which the QPointer detects.
    QVERIFY(first.isNull());
    // Saved options reach the hotkey without the settings knowing the window.
    Settings::instance()->hotKey = QStringLiteral("Ctrl+Alt+K");
    Settings::instance()->saveChangeDo();
    QCOMPARE(created, 3);
    QCOMPARE(lastSequence, QStringLiteral("Ctrl+Alt+K"));
    // Restores the key the test began with, for later tests.
    Settings::instance()->hotKey = QStringLiteral("Ctrl+Shift+V");
}

void TestMainWindow::updateCheckAtStart_data()
{
    // In these rows, a check runs at start when the reminder is on and either the daily option is
    // set or 8 days have passed. Three days with the weekly setting is not enough.
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<bool>("updateCheck");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<bool>("runs");
    QTest::newRow("3 days, weekly") << 3 << true << false << false;
    QTest::newRow("3 days, daily") << 3 << true << true << true;
    QTest::newRow("8 days, weekly") << 8 << true << false << true;
    QTest::newRow("8 days, reminder off") << 8 << false << false << false;
}

void TestMainWindow::updateCheckAtStart()
{
    QFETCH(int, daysAgo);
    QFETCH(bool, updateCheck);
    QFETCH(bool, daily);
    QFETCH(bool, runs);
    // The date of the last check is set the given number of days in the past.
    const QDate stored = QDate::currentDate().addDays(-daysAgo);
    Settings::instance()->setValue(QStringLiteral("checkUpdateVersion"), stored);
    Settings::instance()->update_check = updateCheck;
    Settings::instance()->updateTipDay = daily;
    int started = 0;
    // Counts check starts in place of a real update check.
    MainWindowHooks::instance().startUpdateCheck = [&started](QWidget *) { ++started; };
    auto w = makeWindow();
    // Cleared right after construction because started is a local captured by reference; the
    // check, if any, has already happened by then.
    MainWindowHooks::instance().startUpdateCheck = nullptr;
    QCOMPARE(started, runs ? 1 : 0);
    // A check that runs stores today's date; otherwise the stored date stays. The value is read
    // back through a default QSettings to see what was actually stored.
    QCOMPARE(QSettings().value(QStringLiteral("checkUpdateVersion")).toDate(),
             runs ? QDate::currentDate() : stored);
    // Returns both options to off, as init expects.
    Settings::instance()->update_check = false;
    Settings::instance()->updateTipDay = false;
}

LUMBRA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
