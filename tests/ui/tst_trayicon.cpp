// The tray icon under a real X server: while no tray exists the window keeps
// trying; once a tray appears the icon and its menu are there.
#include "support/testmain.h"
#include "support/testpeers.h"

#include "app/settings.h"
#include "device/phone.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>

class TestTrayIcon : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void iconAppearsWithTray();

private:
    TestPeers m_peers;
    QProcess m_trayer;
};

void TestTrayIcon::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under xvfb-run)");
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        QSKIP("trayer is not installed");
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a tray is running on this display already");
    QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
    MainWindowHooks::instance().quitApplication = [](int) {};
}

void TestTrayIcon::cleanupTestCase()
{
    Phone::instance().stopConnect();
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.terminate();
        if (!m_trayer.waitForFinished(5000))
            m_trayer.kill();
    }
    m_peers.stop();
}

void TestTrayIcon::iconAppearsWithTray()
{
    MainWindow w;
    QCOMPARE(w.trayIcon(), nullptr);

    // No tray at construction: the icon can only come from a later retry.
    m_trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                    QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("24"),
                    QStringLiteral("--SetDockType"), QStringLiteral("true")});
    QVERIFY(m_trayer.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(w.trayIcon() != nullptr, 10000);
    QVERIFY(w.trayIcon()->isVisible());
    QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Zolvex安卓手机助手 V1.0"));
    QCOMPARE(w.trayIcon()->contextMenu(), w.trayMenu());

    // With a tray, closing with "minimise to the tray" hides the window.
    Settings::instance()->minExit = true;
    QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QVERIFY(w.trayIcon()->isVisible());

    // A click on the icon brings the hidden window back.
    emit w.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w.isVisible());
}

LUMBRA_TEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
