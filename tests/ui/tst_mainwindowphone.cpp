// The window with a real adb server and a simulated phone: the status strip
// and the phone tab follow the phone as it comes and goes.
#include "support/testmain.h"

#include "app/settings.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "device/phoneunconnectform.h"
#include "support/simphone.h"
#include "support/testpeers.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QLabel>
#include <QTest>
#include <QTranslator>
#include <memory>

class TestMainWindowPhone : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void statusFollowsPhone();

private:
    TestPeers m_peers;
};

void TestMainWindowPhone::initTestCase()
{
    QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
    auto *translator = new QTranslator(qApp);
    QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
    qApp->installTranslator(translator);
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
    MainWindowHooks::instance().quitApplication = [](int) {};
}

void TestMainWindowPhone::cleanupTestCase()
{
    Phone::instance().stopConnect();
    m_peers.stop();
}

void TestMainWindowPhone::statusFollowsPhone()
{
    const QString model = QStringLiteral("Lumbra X9 测试机");
    TestPeers::Phone named;
    named.model = model;
    SimPhone *phone = m_peers.addPhone(named);
    QVERIFY2(phone, qPrintable(m_peers.error()));

    MainWindow w;
    auto *usbStatus = w.findChild<QLabel *>(QStringLiteral("usbStatus"));
    QVERIFY(usbStatus);

    // Connected: the model in the strip, the phone page in the phone tab.
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), model, 30000);
    QVERIFY(usbStatus->isVisible());
    QVERIFY(Phone::instance().isConnected());
    QTRY_VERIFY(w.connectedForm()->isVisible());
    QVERIFY(!w.unconnectForm()->isVisible());
    QVERIFY(w.isVisible());

    // Unplugged: the hint in the strip, the connection screen in the tab.
    QVERIFY(phone->unplug());
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("请将手机用USB连接"), 30000);
    QVERIFY(!usbStatus->isVisible());
    QTRY_VERIFY(w.unconnectForm()->isVisible());
    QTRY_VERIFY(!w.connectedForm()->isVisible());

    // And back.
    QVERIFY(phone->replug());
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), model, 30000);
    QTRY_VERIFY(w.connectedForm()->isVisible());
    QVERIFY(!w.unconnectForm()->isVisible());

    // Reports that arrive after quitting began alternate the floating window.
    QList<bool> floating;
    MainWindowHooks::instance().floatingWindowOnExit = [&floating](bool show) { floating << show; };
    w.closeWindowSure();
    QVERIFY(w.isExiting());
    QVERIFY(!w.isVisible());
    QVERIFY(Phone::instance().isConnected());
    w.slotConnectionChanged(DEVICE);
    w.slotConnectionChanged(DEVICE);
    w.slotConnectionChanged(DEVICE);
    QCOMPARE(floating, (QList<bool>{true, false, true}));
    QVERIFY(!w.isVisible()); // never brought back up while quitting
    MainWindowHooks::instance().floatingWindowOnExit = nullptr;
}

LUMBRA_TEST_MAIN(TestMainWindowPhone)
#include "tst_mainwindowphone.moc"
