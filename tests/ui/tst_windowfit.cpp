// The main window on a small screen (1280x800, a private X server): it stays
// inside the screen, its rounded mask follows its size, and the buttons at the
// bottom of the phone page and of the connection help can be seen and hit.
#include "support/testmain.h"
#include "support/testpeers.h"

#include "app/settings.h"
#include "device/phone.h"
#include "device/phoneaccessproblem.h"
#include "device/phoneconnectedform.h"
#include "device/phoneunconnectform.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawnp can hand Xvfb this process's own environment unchanged.
extern char **environ;

namespace {
// PID of the spawned Xvfb, or 0 when none is running. stopSmallScreen checks this before
// signalling.
pid_t smallServer = 0;

// Starts "Xvfb -displayfd" with a 1280x800 screen and points DISPLAY at it.
bool startSmallScreen()
{
    // The pipe carries the display number that Xvfb picks for itself. With -displayfd it writes
    // that number and a newline to the descriptor named on its command line, so no fixed display
    // number has to be guessed.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child drops the read end. It keeps the write end, whose number was passed to it on the
    // command line.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawnp(&smallServer, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end at once. Otherwise the read loop below would
    // never see end of file if Xvfb exits without writing.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        smallServer = 0;
        return false;
    }
    // The loop reads until a newline, end of file, an error, or 31 bytes, which leaves the last
    // byte zero. For example, "99\n" arriving as "9" and then "9\n" stops after the second read
    // with got = 3.
    char number[32] = {};
    size_t got = 0;
    while (got < sizeof number - 1) {
        const ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0)
            break;
        got += size_t(n);
        if (number[got - 1] == '\n')
            break;
    }
    close(fds[0]);
    // Nothing was read, so there is no display to use. smallServer stays set, so the atexit
    // handler still stops and reaps the spawned process.
    if (got == 0)
        return false;
    // strcspn cuts at the newline, so "99\n" gives ":99". If no newline came, all the bytes read
    // are used.
    const std::string display = ":" + std::string(number, strcspn(number, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    // DISPLAY is left as the only display setting this process and the programs it starts can
    // follow.
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

// This runs both from atexit and at the end of main. Resetting smallServer to 0 makes the second
// call do nothing.
void stopSmallScreen()
{
    if (smallServer > 0) {
        kill(smallServer, SIGTERM);
        // Blocks until Xvfb has exited, so it is reaped and not left behind as a zombie.
        waitpid(smallServer, nullptr, 0);
        smallServer = 0;
    }
}

// Whether the user sees and can hit the widget: inside the screen, inside the
// window's mask, and the topmost widget at its centre.
QString hitProblem(QWidget *window, QWidget *widget)
{
    // The checks run in this order, and the first one that fails names the problem. An empty
    // string means the widget can be hit.
    if (!widget->isVisible())
        return QStringLiteral("hidden");
    const QPoint centre = widget->rect().center();
    const QPoint global = widget->mapToGlobal(centre);
    const QRect screen = window->screen()->availableGeometry();
    // The bottom-right corner is tested, not the centre, so a button that is only partly off the
    // screen also fails. availableGeometry leaves out space that panels take.
    if (!screen.contains(widget->mapToGlobal(widget->rect().bottomRight())))
        return QStringLiteral("past the screen's edge (%1,%2 on %3x%4)")
            .arg(global.x()).arg(global.y()).arg(screen.width()).arg(screen.height());
    // An empty mask means none is set, so this check is skipped. The centre is mapped into window
    // coordinates because the mask is expressed in them.
    if (!window->mask().isEmpty() && !window->mask().contains(widget->mapTo(window, centre)))
        return QStringLiteral("outside the window's mask");
    QWidget *top = QApplication::widgetAt(global);
    // A child of the widget under the point, such as a label inside the button, still counts as a
    // hit. If nothing is under the point, top is null and the text reads "covered by nothing".
    if (top != widget && !widget->isAncestorOf(top))
        return QStringLiteral("covered by %1").arg(top ? top->metaObject()->className() : "nothing");
    return QString();
}

// Hidden buttons with the same text are passed over, so the first visible match is returned, or
// null if there is none.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

// The page is scrolled only when it is a QScrollArea. Margins of 0 scroll just far enough.
// processEvents lets the scroll take effect before hitProblem asks widgetAt.
void bringIntoView(MainWindow &w, QWidget *widget)
{
    if (auto *page = qobject_cast<QScrollArea *>(w.page(QStringLiteral("phone"))))
        page->ensureWidgetVisible(widget, 0, 0);
    QApplication::processEvents();
}
} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Each case makes its own phone.
    void cleanup();
    // The phone first: a window's tracking takes the adb server over and
    // stops it when the window goes.
    void phonePageButtonsCanBeHit();
    void connectionHelpButtonsCanBeHit();

private:
    // Fails when the frame is not inside the available screen area, or when the mask's bounds
    // differ from the window's current rect.
    void checkWindowInsideScreen(MainWindow &w);

    // Started once for the whole run. cleanup removes the phones after each case.
    TestPeers m_peers;
};

void TestWindowFit::initTestCase()
{
    // A hard comparison rather than a skip: this program's main always starts its own 1280x800
    // Xvfb and forces xcb.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 800));
    QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
    MainWindowHooks::instance().quitApplication = [](int) {};
}

void TestWindowFit::cleanupTestCase()
{
    Phone::instance().stopConnect();
    m_peers.stop();
}

void TestWindowFit::cleanup() { m_peers.removePhones(); }

void TestWindowFit::checkWindowInsideScreen(MainWindow &w)
{
    const QRect screen = w.screen()->availableGeometry();
    // frameGeometry includes the window frame, so the decorations must fit on the screen as well.
    QVERIFY2(screen.contains(w.frameGeometry()),
             qPrintable(QStringLiteral("window %1x%2 at %3,%4")
                            .arg(w.frameGeometry().width()).arg(w.frameGeometry().height())
                            .arg(w.frameGeometry().x()).arg(w.frameGeometry().y())));
    // The rounded mask covers the window as it is now, not as it was built.
    const QRect masked = w.mask().boundingRect();
    // Both rects are in widget coordinates with origin 0,0, so equality means the mask spans
    // exactly the current width and height.
    QVERIFY2(masked == w.rect(), qPrintable(QStringLiteral("mask %1x%2, window %3x%4")
                                                .arg(masked.width()).arg(masked.height())
                                                .arg(w.width()).arg(w.height())));
}

void TestWindowFit::connectionHelpButtonsCanBeHit()
{
    // The phone of the case before is gone.
    Phone::instance().slotConnectionChanged(NO_DEVICE, QString());
    MainWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // These fields describe a phone seen on the USB bus that adb reports as "no permissions". The
    // case then waits for the "设置访问权限" button to appear on the form.
    PhoneAccessProblem problem;
    problem.kind = PhoneAccessProblem::NoPermissions;
    problem.vendorId = QStringLiteral("18d1");
    problem.productId = QStringLiteral("4ee7");
    problem.adbState = QStringLiteral("no permissions");
    problem.phoneOnBus = true;
    w.unconnectForm()->showAccessProblem(problem);
    // The connection attempt gave up: "连接手机" offers another.
    w.unconnectForm()->timeOut();
    // QTRY because the buttons may appear only once queued events have run.
    QTRY_VERIFY(buttonWithText(w.unconnectForm(), QStringLiteral("设置访问权限")));
    // Lets pending events run once more, so layout changes settle before geometry is measured.
    QTest::qWait(0);
    checkWindowInsideScreen(w);
    // Each button is scrolled into view first, because the page can be taller than the 800-pixel
    // screen.
    for (const QString &text : {QStringLiteral("设置访问权限"), QStringLiteral("连接手机")}) {
        QPushButton *button = buttonWithText(w.unconnectForm(), text);
        QVERIFY2(button, qPrintable(text));
        bringIntoView(w, button);
        const QString problemText = hitProblem(&w, button);
        QVERIFY2(problemText.isEmpty(), qPrintable(text + QLatin1String(": ") + problemText));
    }
}

void TestWindowFit::phonePageButtonsCanBeHit()
{
    QVERIFY2(m_peers.addPhone(), qPrintable(m_peers.error()));
    MainWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(w.connectedForm()->isVisible(), 30000);
    // The case also waits for a screenshot, so the page is checked as it looks once the phone's
    // picture is in place.
    QTRY_VERIFY_WITH_TIMEOUT(!w.connectedForm()->lastScreenshot().isNull(), 30000);
    checkWindowInsideScreen(w);
    for (const char *name : {"saveButton", "refreshButton"}) {
        auto *button = w.connectedForm()->findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        bringIntoView(w, button);
        const QString problemText = hitProblem(&w, button);
        QVERIFY2(problemText.isEmpty(), qPrintable(QLatin1String(name) + QLatin1String(": ") + problemText));
    }
    // Stops the phone tracking this case started before the next case runs.
    Phone::instance().stopConnect();
}

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    if (!startSmallScreen()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    std::atexit(stopSmallScreen);
    // Forces the X backend so that Qt connects to the DISPLAY set above.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int rc = 0;
    {
        QApplication app(argc, argv);
        // These names decide where QSettings and QStandardPaths place the program's files during
        // the test.
        app.setOrganizationName(QStringLiteral("qmx"));
        app.setApplicationName(QStringLiteral("lumbra"));
        TestWindowFit tc;
        QTEST_SET_MAIN_SOURCE_PATH
        rc = QTest::qExec(&tc, argc, argv);
    }
    stopSmallScreen();
    return rc;
}

#include "tst_windowfit.moc"
