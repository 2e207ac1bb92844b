// The window with a real adb server, the simulated phone and a fake sysfs
// tree: a phone on the bus without USB debugging, then asking for this
// computer's authorisation, then usable. Each state shows its help on the
// connection screen (the phone tab's and the app manager's alike), and the
// help goes away when the phone becomes usable.
// (The "no permissions" state cannot come from the real server for a phone
// attached over TCP; tst_usbdevicescan lists it through a scripted server.)
#include "support/testmain.h"

#include "app/settings.h"
#include "apps/appmanagerprvform.h"
#include "device/downloaddriver.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "device/phoneaccesshelp.h"
#include "device/phoneinstalldriver1form.h"
#include "device/phoneunconnectform.h"
#include "fakesysfs.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testpeers.h"
#include "window/drivercheck.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QPushButton>
#include <QTest>
#include <memory>

using lumbra::test::LogRecorder;

class TestPhoneAccess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void helpFollowsThePhone();

private:
    TestPeers m_peers;
    MarketSim *m_market = nullptr;
};

void TestPhoneAccess::initTestCase()
{
    LogRecorder::install();
    QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
    m_market = m_peers.market();
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
    MainWindowHooks::instance().quitApplication = [](int) {};
}

void TestPhoneAccess::cleanupTestCase()
{
    Phone::instance().stopConnect();
    m_peers.stop();
}

void TestPhoneAccess::helpFollowsThePhone()
{
    FakeSysfs tree;
    tree.addComputerParts();
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee1, false, QStringLiteral("Google"), QStringLiteral("Pixel 7"));
    qputenv("LUMBRA_SYSFS_ROOT", tree.root().toUtf8());

    MainWindow w;
    DriverCheck *check = DriverCheck::attach(&w);
    QVERIFY(check);
    check->recheckBaseMs = 300;
    check->recheckMaxMs = 600;
    check->watcher().setInterval(100);
    PhoneAccessHelp *help = w.unconnectForm()->accessHelp();
    // The app manager's tab, after its wait for a phone, shows its own panel.
    w.appManagerPlaceholder()->setTimeout(100);
    w.appManagerPlaceholder()->start();
    PhoneUnconnectForm *appsPanel = w.appManagerPlaceholder()->unconnectForm();
    QVERIFY(appsPanel != w.unconnectForm());
    PhoneAccessHelp *appsHelp = appsPanel->accessHelp();

    // 1. On the bus, no ADB interface: USB debugging is off.
    QTRY_COMPARE_WITH_TIMEOUT(help->problem().kind, PhoneAccessProblem::UsbDebuggingOff, 30000);
    QCOMPARE(appsHelp->problem(), help->problem());
    QVERIFY(!appsHelp->isHidden());
    QCOMPARE(appsHelp->titleText(), help->titleText());
    QCOMPARE(appsHelp->helpText(), help->helpText());
    QVERIFY(help->isVisible());
    QCOMPARE(help->titleText(), QStringLiteral("手机的USB调试模式没有打开"));
    QVERIFY(help->helpText().contains(QStringLiteral("Google Pixel 7")));
    QVERIFY(help->helpText().contains(QStringLiteral("“USB调试”")));
    QVERIFY(help->findChild<QPushButton *>(QStringLiteral("accessUsbHelpButton"))->isVisible());
    QVERIFY(!help->findChild<QPushButton *>(QStringLiteral("accessRuleButton"))->isVisible());
    // The driver wizard opens for it too, at its first step (how to switch it
    // on), and here it is the whole help: no driver is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(w.driverDownload() && w.driverDownload()->form1(), 15000);
    QVERIFY(w.driverDownload()->form1()->isVisible());
    QCOMPARE(w.driverDownload()->vendorId(), QStringLiteral("18d1"));
    QVERIFY(w.driverDownload()->form1()->showsSystemHelp());
    QVERIFY(w.driverDownload()->form1()->systemHelp().contains(QStringLiteral("ATTR{idVendor}==\"18d1\"")));
    QCOMPARE(m_market->requests(QStringLiteral("/webservice/rest/1.0/misc/drive")).size(), 0);

    // 2. Debugging switched on: the ADB interface shows and the phone asks
    //    whether to trust this computer.
    tree.removeDevice(QStringLiteral("1-2"));
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee7, true, QStringLiteral("Google"), QStringLiteral("Pixel 7"));
    TestPeers::Phone asking;
    asking.state = QStringLiteral("unauthorized");
    SimPhone *phone = m_peers.addPhone(asking);
    QVERIFY2(phone, qPrintable(m_peers.error()));
    QTRY_COMPARE_WITH_TIMEOUT(help->problem().kind, PhoneAccessProblem::Unauthorized, 30000);
    QVERIFY(help->isVisible());
    QCOMPARE(help->titleText(), QStringLiteral("请在手机上允许USB调试"));
    QVERIFY(help->helpText().contains(QStringLiteral("点击“允许”")));
    QVERIFY(!help->findChild<QPushButton *>(QStringLiteral("accessUsbHelpButton"))->isVisible());
    QVERIFY(!Phone::instance().isConnected());
    QTRY_COMPARE(appsHelp->problem().kind, PhoneAccessProblem::Unauthorized);
    QCOMPARE(appsHelp->helpText(), help->helpText());
    // No driver helps now: the wizard's modal first step steps aside.
    QTRY_VERIFY(!w.driverDownload() || !w.driverDownload()->form1());
    QVERIFY(w.driverDownload()); // the window drops it later, not at once

    // 3. The user taps "允许": the phone is usable, the help and the wizard go.
    phone->config({{"state", "device"}});
    QTRY_VERIFY_WITH_TIMEOUT(Phone::instance().isConnected(), 30000);
    QTRY_VERIFY(help->isHidden());
    QCOMPARE(help->problem().kind, PhoneAccessProblem::None);
    QTRY_VERIFY(appsHelp->isHidden());
    QTRY_VERIFY(w.connectedForm()->isVisible());
    // The window drops the finished download ten seconds after its end.
    QTRY_VERIFY_WITH_TIMEOUT(!w.driverDownload(), 15000);
    // No check shows the help again while the phone is usable: none runs and
    // none is due (what an ended check still sent is delivered in between).
    QTRY_VERIFY_WITH_TIMEOUT(check->isIdle() && (QCoreApplication::processEvents(), check->isIdle()), 30000);
    QVERIFY(help->isHidden());

    // 4. Pulled out and back in unauthorised: the help is back.
    QVERIFY(phone->unplug());
    tree.removeDevice(QStringLiteral("1-2"));
    QTRY_VERIFY_WITH_TIMEOUT(!Phone::instance().isConnected(), 30000);
    phone->config({{"state", "unauthorized"}});
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee7, true, QStringLiteral("Google"), QStringLiteral("Pixel 7"));
    QVERIFY(phone->replug());
    QTRY_COMPARE_WITH_TIMEOUT(help->problem().kind, PhoneAccessProblem::Unauthorized, 30000);
    QVERIFY(!help->isHidden());
    QTRY_COMPARE(appsHelp->problem().kind, PhoneAccessProblem::Unauthorized);
    QVERIFY(!appsHelp->isHidden());
    // Never a request for a driver, in any state.
    QCOMPARE(m_market->requests(QStringLiteral("/webservice/rest/1.0/misc/drive")).size(), 0);
    qunsetenv("LUMBRA_SYSFS_ROOT");
}

LUMBRA_TEST_MAIN(TestPhoneAccess)
#include "tst_phoneaccess.moc"
