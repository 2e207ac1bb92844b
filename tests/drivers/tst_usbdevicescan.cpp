// The USB device scan over fake sysfs trees: which device is taken for a
// phone, the driver check's reports, why a phone is kept away, and the help
// for the "no permissions" case (a scripted adb server lists the phone that
// way: a phone attached over TCP never gets that state from the real server).
#include "support/testmain.h"

#include "device/checkdriverthread.h"
#include "device/phoneaccesshelp.h"
#include "device/phoneaccessproblem.h"
#include "device/usbdevicematch.h"
#include "fakesysfs.h"
#include "platform/udevrule.h"
#include "platform/usbdevices.h"
#include "platform/usbwatcher.h"
#include "support/logrecorder.h"
#include "support/ports.h"
#include "support/testpeers.h"
#include "support/textfile.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using lumbra::test::LogRecorder;

namespace {
// Answers "host:devices" with a fixed list, as the adb server does.
class ScriptedDeviceList : public QObject
{
public:
    // Serves one fixed device list over the adb host protocol. A request is four hex digits giving
    // the length, then the service name: "000c" is 12, the length of "host:devices", so a whole
    // request is 16 bytes.
    explicit ScriptedDeviceList(const QByteArray &payload)
        : m_payload(payload)
    {
        // With no port given, listen picks any free port; port() reports it, and the tests put it
        // into ANDROID_ADB_SERVER_PORT.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, because one newConnection signal can stand for
            // several clients.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // readyRead can fire before all 16 bytes have arrived. Returning leaves them
                    // buffered, and the next readyRead tries again.
                    if (socket->bytesAvailable() < 16)
                        return;
                    const QByteArray request = socket->read(16);
                    // Counted for every complete request, matching or not, so a test can check
                    // that the check asked exactly once.
                    ++requests;
                    if (request != "000chost:devices") {
                        // Any other service gets the failure form: FAIL, a four-digit hex length
                        // ("0004" for "nope"), then the message.
                        socket->write("FAIL0004nope");
                    } else {
                        // The payload length is written as lower-case hex padded to four digits.
                        // For "R58M123\tunauthorized\n", 21 bytes give "0015", and the payload
                        // follows.
                        socket->write("OKAY" + QByteArray::number(m_payload.size(), 16).rightJustified(4, '0')
                                      + m_payload);
                    }
                    // One answer per connection: the socket is closed after writing. Because the
                    // socket is the context of both lambdas, they end with it once deleteLater
                    // runs on disconnect.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Complete 16-byte requests read over all connections.
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_payload;
};

// Builds a phone on port 1-2 with an MTP-named interface. It adds an interface named "ADB
// Interface" only when adb is true, which is the difference accessDecision_data relies on.
UsbDeviceInfo phone(int vid, int pid, bool adb, const QString &product = QStringLiteral("Pixel 7"))
{
    UsbDeviceInfo d;
    d.systemName = QStringLiteral("1-2");
    d.vendorId = vid;
    d.productId = pid;
    d.revision = 0x0440;
    d.deviceClass = 0;
    d.manufacturer = QStringLiteral("Google");
    d.product = product;
    d.interfaces << UsbInterfaceInfo{0x06, 0x01, 0x01, QStringLiteral("MTP")};
    if (adb)
        d.interfaces << UsbInterfaceInfo{0xff, 0x42, 0x01, QStringLiteral("ADB Interface")};
    return d;
}

// A device on 1-1 whose single interface shares its device class 0x09 and has no name. The access
// rows place it beside the phone to show it is never chosen.
UsbDeviceInfo hub()
{
    UsbDeviceInfo d;
    d.systemName = QStringLiteral("1-1");
    d.vendorId = 0x05e3;
    d.productId = 0x0610;
    d.deviceClass = 0x09;
    d.product = QStringLiteral("USB2.1 Hub");
    d.interfaces << UsbInterfaceInfo{0x09, 0, 0, QString()};
    return d;
}
} // namespace

// Exercises the phone side of USB handling. The steps are matching a hardware id and description,
// listing devices from a sysfs root, classifying a device's face, and the CheckDriverThread's
// accessChecked and downloadDriver signals. It also covers deciding the access problem from the
// bus plus the adb list, the help widget and its privileged udev rule install, and the polling
// UsbWatcher.
class TestUsbDeviceScan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void deviceTest_data();
    void deviceTest();
    void knownPhoneAcceptedAtOnce();
    void treeScan();
    void phoneFace_data();
    void phoneFace();
    void reportedOnceThenAgain();
    void accessDecision_data();
    void accessDecision();
    void noPermissionsHelp();
    void unauthorizedFromScriptedServer();
    void ruleInstall_data();
    void ruleInstall();
    void udevRuleText();
    void watcherSeesPlugs();

private:
    // Runs one check synchronously so the spies hold its signals when it returns.
    void startThread(CheckDriverThread &thread);

    TestPeers m_peers;
};

void TestUsbDeviceScan::initTestCase()
{
    // Installed first so LogRecorder::contains sees messages from every later test.
    LogRecorder::install();
    // No adb server on this port: the check reads an empty list.
    QVERIFY2(m_peers.start(TestPeers::Options::noAdbServer()), qPrintable(m_peers.error()));
}

// An accepted device returns its id in lower case, a rejected one an empty string. Only usb ids
// can pass. Hub port locations, host controllers and a plain USB device name are refused, while a
// phone word, a composite device, other words or no description at all let the id through.
void TestUsbDeviceScan::deviceTest_data()
{
    QTest::addColumn<QString>("hardwareId");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("hub port location") << "USB\\VID_05E3&PID_0610&REV_9226" << "Port_#0001.Hub_#0004" << false;
    QTest::newRow("android") << "usb\\vid_18d1&pid_4ee2&rev_0440" << "SAMSUNG_Android" << true;
    QTest::newRow("phone word wins over usb") << "usb\\vid_1234&pid_0001" << "USB Phone" << true;
    QTest::newRow("composite") << "usb\\vid_1234&pid_0002" << "USB Composite Device" << true;
    QTest::newRow("root hub") << "usb\\vid_1d6b&pid_0002" << "xHCI Host Controller" << false;
    QTest::newRow("plain usb") << "usb\\vid_1234&pid_0003" << "USB Keyboard" << false;
    QTest::newRow("pci bus") << "pci\\ven_8086&dev_a36d" << "android" << false;
    QTest::newRow("no description") << "usb\\vid_1234&pid_0004" << "" << true;
    QTest::newRow("other words") << "usb\\vid_1234&pid_0005" << "Pixel 7 / Google / MTP" << true;
}

void TestUsbDeviceScan::deviceTest()
{
    QFETCH(QString, hardwareId);
    QFETCH(QString, description);
    QFETCH(bool, accepted);
    QCOMPARE(UsbDeviceMatch::testDevice(hardwareId, description), accepted ? hardwareId.toLower() : QString());
}

// A known phone id is accepted whatever its description says, and the match is written to the log.
void TestUsbDeviceScan::knownPhoneAcceptedAtOnce()
{
    LogRecorder::clear();
    const QString id = QStringLiteral("USB\\VID_12D1&PID_1031&REV_0228");
    // Even with a description that would reject it.
    QCOMPARE(UsbDeviceMatch::testDevice(id, QStringLiteral("Port_#0002.Hub_#0001")), id.toLower());
    QVERIFY(LogRecorder::contains(QStringLiteral("matched devices:")));
    QString vid, pid;
    // parseIds takes the digits after VID_ and PID_ and lower-cases them, so "VID_12D1" gives
    // "12d1".
    UsbDeviceMatch::parseIds(id, &vid, &pid);
    QCOMPARE(vid, QStringLiteral("12d1"));
    QCOMPARE(pid, QStringLiteral("1031"));
}

void TestUsbDeviceScan::treeScan()
{
    FakeSysfs tree;
    tree.addComputerParts();
    const QList<UsbDeviceInfo> parts = UsbDevices::list(tree.root());
    // The computer parts alone come to four devices, and none of them is a phone.
    QCOMPARE(parts.size(), 4);
    QCOMPARE(UsbDeviceMatch::scan(parts), QString());

    // Only a storage interface and a generic product name are given, so the id alone lets scan
    // take this device.
    tree.addDevice(QStringLiteral("1-2"), 0x12d1, 0x1031, 0x0228, 0x00, QStringLiteral("HUAWEI"),
                   QStringLiteral("USB Device"), {{0x08, 0x06, 0x50, QString()}});
    const QList<UsbDeviceInfo> withPhone = UsbDevices::list(tree.root());
    QCOMPARE(withPhone.size(), 5);
    int found = -1;
    // scan writes the index of the matched device into found, so its names can be read from the
    // same list.
    QCOMPARE(UsbDeviceMatch::scan(withPhone, &found), QStringLiteral("usb\\vid_12d1&pid_1031&rev_0228"));
    QCOMPARE(withPhone.at(found).product, QStringLiteral("USB Device"));
    QCOMPARE(withPhone.at(found).manufacturer, QStringLiteral("HUAWEI"));
    tree.removeDevice(QStringLiteral("1-2"));

    // A phone with an ordinary name: known by its media transfer interface.
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee1, false, QStringLiteral("Google"), QStringLiteral("Pixel 7"));
    // The hardware id is built from the device's vendor, product and revision as lower-case hex,
    // each after vid_, pid_ or rev_.
    QCOMPARE(UsbDeviceMatch::scan(UsbDevices::list(tree.root())), QStringLiteral("usb\\vid_18d1&pid_4ee1&rev_0440"));

    // Broken attribute files do not stop the scan.
    QFile::remove(tree.devicesFolder() + QStringLiteral("/1-3/idVendor"));
    // With idVendor gone, device 1-3 is left out, and five devices become four. A broken device is
    // skipped rather than ending the listing, and a root that does not exist gives an empty list.
    QCOMPARE(UsbDevices::list(tree.root()).size(), 4);
    QVERIFY(UsbDevices::list(tree.root() + QStringLiteral("/nowhere")).isEmpty());
}

// Each row describes one device added to a fake tree, together with the face phoneFace must give
// it. Devices from phone makers that are no phone must give None. A phone is recognised by an MTP
// or PTP interface name, by an ADB interface, or, with neither, by maker or id.
void TestUsbDeviceScan::phoneFace_data()
{
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("deviceClass");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QList<FakeInterface>>("interfaces");
    QTest::addColumn<int>("face");
    using Face = UsbDeviceMatch::PhoneFace;
    // A nameless all-0xff interface, reused by several non-phone rows.
    const FakeInterface vendor{0xff, 0xff, 0xff, QString()};
    const FakeInterface storage{0x08, 0x06, 0x50, QString()};

    // What sits on the bus of a PC without any phone.
    QTest::newRow("Wi-Fi dongle") << 0x0bda << 0x8179 << 0x00 << "Realtek" << "802.11n NIC"
                                  << QList<FakeInterface>{vendor} << int(Face::None);
    QTest::newRow("Wi-Fi dongle of a phone maker") << 0x0b05 << 0x17d2 << 0x00 << "ASUSTek COMPUTER INC."
                                                   << "802.11ac NIC" << QList<FakeInterface>{vendor} << int(Face::None);
    QTest::newRow("Bluetooth dongle, vendor interfaces")
        << 0x0a5c << 0x21e8 << 0xff << "Broadcom Corp" << "BCM20702A0"
        << QList<FakeInterface>{{0xff, 0x01, 0x01, QString()}, {0xff, 0x01, 0x01, QString()}, vendor,
                                {0xfe, 0x01, 0x01, QString()}}
        << int(Face::None);
    QTest::newRow("Bluetooth dongle") << 0x0bda << 0x8771 << 0xe0 << "Realtek" << "Bluetooth Radio"
                                      << QList<FakeInterface>{{0xe0, 0x01, 0x01, QString()}, {0xe0, 0x01, 0x01, QString()}}
                                      << int(Face::None);
    QTest::newRow("USB-serial adapter") << 0x0403 << 0x6015 << 0x00 << "FTDI" << "FT230X Basic UART"
                                        << QList<FakeInterface>{vendor} << int(Face::None);
    QTest::newRow("USB-serial adapter without names") << 0x1a86 << 0x7523 << 0xff << "" << ""
                                                      << QList<FakeInterface>{{0xff, 0x01, 0x02, QString()}}
                                                      << int(Face::None);
    QTest::newRow("fingerprint reader") << 0x27c6 << 0x5110 << 0xef << "Goodix Technology Co., Ltd."
                                        << "Goodix Fingerprint Device"
                                        << QList<FakeInterface>{{0xff, 0x00, 0x00, QString()}} << int(Face::None);
    QTest::newRow("hub") << 0x05ac << 0x1006 << 0x09 << "Apple, Inc." << "Keyboard Hub"
                         << QList<FakeInterface>{{0x09, 0x00, 0x00, QString()}} << int(Face::None);
    QTest::newRow("hub of a phone maker") << 0x17ef << 0x1010 << 0x09 << "Lenovo" << "Lenovo Hub"
                                          << QList<FakeInterface>{{0x09, 0x00, 0x02, QString()}} << int(Face::None);
    QTest::newRow("dock network adapter of a phone maker")
        << 0x17ef << 0xa387 << 0x00 << "Lenovo" << "USB-C Dock Ethernet"
        << QList<FakeInterface>{{0xff, 0xff, 0x00, QString()}} << int(Face::None);
    QTest::newRow("webcam") << 0x046d << 0x0825 << 0xef << "" << "C270 HD WEBCAM"
                            << QList<FakeInterface>{{0x0e, 0x01, 0x00, QString()}, {0x0e, 0x02, 0x00, QString()},
                                                    {0x01, 0x01, 0x00, QString()}, {0x01, 0x02, 0x00, QString()}}
                            << int(Face::None);
    QTest::newRow("headset of a phone maker")
        << 0x04e8 << 0xa04b << 0x00 << "Samsung" << "USB-C Earphones"
        << QList<FakeInterface>{{0x01, 0x01, 0x00, QString()}, {0x01, 0x02, 0x00, QString()},
                                {0x03, 0x00, 0x00, QString()}, vendor}
        << int(Face::None);
    QTest::newRow("keyboard") << 0x046d << 0xc31c << 0x00 << "Logitech" << "USB Keyboard"
                              << QList<FakeInterface>{{0x03, 0x01, 0x01, QString()}} << int(Face::None);
    QTest::newRow("disk") << 0x0781 << 0x5567 << 0x00 << "SanDisk" << "Cruzer Blade" << QList<FakeInterface>{storage}
                          << int(Face::None);
    QTest::newRow("disk of a phone maker") << 0x04e8 << 0x61f5 << 0x00 << "Samsung" << "Portable SSD T5"
                                           << QList<FakeInterface>{storage} << int(Face::None);
    QTest::newRow("RGB controller of a phone maker")
        << 0x0b05 << 0x1872 << 0x00 << "AsusTek Computer Inc." << "AURA LED Controller"
        << QList<FakeInterface>{{0x03, 0x00, 0x00, QString()}, vendor} << int(Face::None);

    // Phones in their modes.
    QTest::newRow("MTP") << 0x18d1 << 0x4ee1 << 0x00 << "Google" << "Pixel 7"
                         << QList<FakeInterface>{{0x06, 0x01, 0x01, QStringLiteral("MTP")}} << int(Face::MediaTransfer);
    QTest::newRow("PTP") << 0x18d1 << 0x4ee5 << 0x00 << "Google" << "Pixel 7"
                         << QList<FakeInterface>{{0x06, 0x01, 0x01, QStringLiteral("PTP")}} << int(Face::MediaTransfer);
    QTest::newRow("MTP on a vendor interface, unknown maker")
        << 0x1d5c << 0x2000 << 0x00 << "" << "TECNO"
        << QList<FakeInterface>{{0xff, 0xff, 0x00, QStringLiteral("MTP")}} << int(Face::MediaTransfer);
    QTest::newRow("MTP with modem")
        << 0x04e8 << 0x6860 << 0x02 << "SAMSUNG" << "SAMSUNG_Android"
        << QList<FakeInterface>{{0xff, 0xff, 0x00, QStringLiteral("MTP")},
                                {0x02, 0x02, 0x01, QStringLiteral("CDC Abstract Control Model (ACM)")},
                                {0x0a, 0x00, 0x00, QStringLiteral("CDC ACM Data")}}
        << int(Face::MediaTransfer);
    QTest::newRow("file transfer off") << 0x12d1 << 0x107e << 0x00 << "HUAWEI" << "ELE-L29"
                                       << QList<FakeInterface>{{0xff, 0xff, 0x00, QString()}}
                                       << int(Face::MakerInterface);
    QTest::newRow("file transfer off, no names") << 0x2717 << 0xff48 << 0x00 << "" << ""
                                                 << QList<FakeInterface>{{0xff, 0xff, 0x00, QString()}}
                                                 << int(Face::MakerInterface);
    QTest::newRow("disk mode of an old phone") << 0x0bb4 << 0x0ff9 << 0x00 << "HTC" << "Android Phone"
                                               << QList<FakeInterface>{storage} << int(Face::MakerInterface);
    QTest::newRow("known phone id in disk mode") << 0x230b << 0x0100 << 0x00 << "" << "USB Device"
                                                 << QList<FakeInterface>{storage} << int(Face::MakerInterface);
    QTest::newRow("USB debugging on") << 0x18d1 << 0x4ee7 << 0x00 << "Google" << "Pixel 7"
                                      << QList<FakeInterface>{{0x06, 0x01, 0x01, QStringLiteral("MTP")},
                                                              {0xff, 0x42, 0x01, QStringLiteral("ADB Interface")}}
                                      << int(Face::Adb);
    QTest::newRow("USB debugging on, file transfer off")
        << 0x2a70 << 0x4ee7 << 0x00 << "OnePlus" << "ONEPLUS A6003"
        << QList<FakeInterface>{{0xff, 0x42, 0x01, QStringLiteral("ADB Interface")}} << int(Face::Adb);
}

void TestUsbDeviceScan::phoneFace()
{
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(int, deviceClass);
    QFETCH(QString, manufacturer);
    QFETCH(QString, product);
    QFETCH(QList<FakeInterface>, interfaces);
    QFETCH(int, face);
    // Whether the device should count as a phone at all; the scan and the access check below both
    // depend on it.
    const bool counts = face != int(UsbDeviceMatch::PhoneFace::None);

    FakeSysfs tree;
    tree.addComputerParts();
    // Always port 1-2 with revision 0x0100, placed beside the computer parts.
    tree.addDevice(QStringLiteral("1-2"), vid, pid, 0x0100, deviceClass, manufacturer, product, interfaces);
    const QList<UsbDeviceInfo> devices = UsbDevices::list(tree.root());
    // The device is found by its port name, so the test does not depend on where the listing puts
    // it.
    const auto device = std::find_if(devices.cbegin(), devices.cend(),
                                     [](const UsbDeviceInfo &d) { return d.systemName == QLatin1String("1-2"); });
    QVERIFY(device != devices.cend());
    QCOMPARE(int(UsbDeviceMatch::phoneFace(*device)), face);
    const QString id = UsbDeviceMatch::hardwareId(*device);
    QCOMPARE(UsbDeviceMatch::scan(devices), counts ? id : QString());

    // The whole check as the window runs it: a device that is no phone never
    // opens the wizard nor makes the phone tab say USB debugging is off.
    qputenv("LUMBRA_SYSFS_ROOT", tree.root().toUtf8());
    // Nothing listens on a free port, so the adb list reads empty and the decision rests on the
    // bus alone.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(lumbra::test::freePort()));
    // The last reported id is static, so it is cleared here to keep an earlier row's report from
    // suppressing this one.
    CheckDriverThread::setLastReportedId(QString());
    CheckDriverThread thread;
    thread.scanPauseMs = 1;
    thread.confirmPauseMs = 10;
    QSignalSpy checked(&thread, &CheckDriverThread::accessChecked);
    QSignalSpy reports(&thread, &CheckDriverThread::downloadDriver);
    startThread(thread);
    // Unset only after the check has finished, because the thread reads the tree during the run.
    qunsetenv("LUMBRA_SYSFS_ROOT");
    QCOMPARE(checked.size(), 1);
    const auto problem = checked.at(0).at(0).value<PhoneAccessProblem>();
    // Debugging counts as off only for a phone without an ADB face. A phone that shows ADB but
    // that the empty server list lacks yields None.
    const bool debuggingOff = counts && face != int(UsbDeviceMatch::PhoneFace::Adb);
    QCOMPARE(problem.kind, debuggingOff ? PhoneAccessProblem::UsbDebuggingOff : PhoneAccessProblem::None);
    QCOMPARE(problem.phoneOnBus, counts);
    // The wizard is there to tell how to switch USB debugging on.
    QCOMPARE(reports.size(), debuggingOff ? 1 : 0);
    if (debuggingOff)
        QCOMPARE(reports.at(0).at(0).toString(), id);
}

void TestUsbDeviceScan::startThread(CheckDriverThread &thread)
{
    // Created before startCheck, so a check that ends at once is still caught.
    QSignalSpy finished(&thread, &QThread::finished);
    thread.startCheck();
    QVERIFY(finished.wait(15000));
    // finished is emitted from the thread before it fully stops. wait() makes sure it has
    // returned, so the same object can be started again.
    thread.wait();
}

// downloadDriver fires once per phone id. lastReportedId keeps that id across runs until a scan
// finds no phone, so the same phone plugged back in is reported again.
void TestUsbDeviceScan::reportedOnceThenAgain()
{
    FakeSysfs tree;
    tree.addComputerParts();
    tree.addDevice(QStringLiteral("1-2"), 0x12d1, 0x1031, 0x0228, 0x00, QString(), QString(),
                   {{0x06, 0x01, 0x01, QString()}});
    qputenv("LUMBRA_SYSFS_ROOT", tree.root().toUtf8());
    CheckDriverThread::setLastReportedId(QString());
    CheckDriverThread thread;
    thread.scanPauseMs = 1;
    thread.confirmPauseMs = 10;
    QSignalSpy reports(&thread, &CheckDriverThread::downloadDriver);

    startThread(thread);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.at(0).at(0).toString(), QStringLiteral("usb\\vid_12d1&pid_1031&rev_0228"));
    QVERIFY(LogRecorder::contains(QStringLiteral("found device:  usb\\vid_12d1&pid_1031&rev_0228")));
    startThread(thread);
    QCOMPARE(reports.size(), 1); // the same phone again: not reported twice in a row

    tree.removeDevice(QStringLiteral("1-2"));
    startThread(thread);
    QCOMPARE(reports.size(), 1);
    // The run without a phone has cleared the remembered id, which lets the next plug report
    // again.
    QCOMPARE(CheckDriverThread::lastReportedId(), QString());

    tree.addDevice(QStringLiteral("1-2"), 0x12d1, 0x1031, 0x0228, 0x00, QString(), QString(),
                   {{0x06, 0x01, 0x01, QString()}});
    startThread(thread);
    QCOMPARE(reports.size(), 2);
    qunsetenv("LUMBRA_SYSFS_ROOT");
}

// Each row gives the devices on the bus, the raw adb device list, and the expected kind and vendor
// id. A usable entry outranks an unauthorized one. An ADB interface the server has not listed, and
// an offline entry, both give None, and the vendor id is set only when there is a problem.
void TestUsbDeviceScan::accessDecision_data()
{
    QTest::addColumn<QList<UsbDeviceInfo>>("usb");
    QTest::addColumn<QByteArray>("adbList");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("vendorId");
    const QByteArray noPermissions = "0123456789ABCDEF\tno permissions (user in plugdev group; are your udev rules "
                                     "wrong?); see [http://developer.android.com/tools/device.html]\n";
    QTest::newRow("nothing") << QList<UsbDeviceInfo>{hub()} << QByteArray() << int(PhoneAccessProblem::None)
                             << QString();
    QTest::newRow("debugging off") << QList<UsbDeviceInfo>{hub(), phone(0x18d1, 0x4ee1, false)} << QByteArray()
                                   << int(PhoneAccessProblem::UsbDebuggingOff) << "18d1";
    QTest::newRow("no permissions") << QList<UsbDeviceInfo>{hub(), phone(0x2717, 0xff48, true)} << noPermissions
                                    << int(PhoneAccessProblem::NoPermissions) << "2717";
    QTest::newRow("unauthorized") << QList<UsbDeviceInfo>{phone(0x18d1, 0x4ee7, true)}
                                  << QByteArray("R58M123\tunauthorized\n") << int(PhoneAccessProblem::Unauthorized)
                                  << "18d1";
    QTest::newRow("usable wins") << QList<UsbDeviceInfo>{phone(0x18d1, 0x4ee7, true)}
                                 << QByteArray("R58M123\tunauthorized\n127.0.0.1:5555\tdevice\n")
                                 << int(PhoneAccessProblem::None) << QString();
    QTest::newRow("adb interface, server has not seen it")
        << QList<UsbDeviceInfo>{phone(0x18d1, 0x4ee7, true)} << QByteArray() << int(PhoneAccessProblem::None)
        << QString();
    QTest::newRow("offline is none of them") << QList<UsbDeviceInfo>{phone(0x18d1, 0x4ee7, true)}
                                             << QByteArray("R58M123\toffline\n") << int(PhoneAccessProblem::None)
                                             << QString();
}

void TestUsbDeviceScan::accessDecision()
{
    QFETCH(QList<UsbDeviceInfo>, usb);
    QFETCH(QByteArray, adbList);
    QFETCH(int, kind);
    QFETCH(QString, vendorId);
    // parseDeviceList splits the serial-tab-state lines into entries, so decide sees exactly what
    // the server would report.
    const PhoneAccessProblem problem = PhoneAccessProblem::decide(usb, TrackingParser::parseDeviceList(adbList));
    QCOMPARE(int(problem.kind), kind);
    QCOMPARE(problem.vendorId, vendorId);
    // driverMayHelp is true only for None and UsbDebuggingOff. In every other kind the server
    // already lists the phone.
    QCOMPARE(problem.driverMayHelp(), kind == PhoneAccessProblem::None || kind == PhoneAccessProblem::UsbDebuggingOff);
}

void TestUsbDeviceScan::noPermissionsHelp()
{
    FakeSysfs tree;
    tree.addComputerParts();
    // The product name carries markup, so the label can be checked for plain-text display.
    tree.addPhone(QStringLiteral("1-2"), 0x2717, 0xff48, true, QStringLiteral("Xiaomi"),
                  QStringLiteral("<b>Mi 9</b> <a href='x'>tap</a>"));
    qputenv("LUMBRA_SYSFS_ROOT", tree.root().toUtf8());
    ScriptedDeviceList server("5d8a7f3c\tno permissions (user in plugdev group; are your udev rules wrong?); "
                              "see [http://developer.android.com/tools/device.html]\n");
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(server.port()));
    CheckDriverThread::setLastReportedId(QString());
    CheckDriverThread thread;
    thread.scanPauseMs = 1;
    thread.confirmPauseMs = 10;
    QSignalSpy checked(&thread, &CheckDriverThread::accessChecked);
    QSignalSpy reports(&thread, &CheckDriverThread::downloadDriver);
    startThread(thread);
    // One check asks the server for its device list exactly once.
    QCOMPARE(server.requests, 1);
    QCOMPARE(checked.size(), 1);
    QCOMPARE(reports.size(), 0); // no driver helps a phone the server already lists
    const auto problem = checked.at(0).at(0).value<PhoneAccessProblem>();
    QCOMPARE(problem.kind, PhoneAccessProblem::NoPermissions);
    QCOMPARE(problem.vendorId, QStringLiteral("2717"));

    PhoneAccessHelp help;
    help.setProblem(problem);
    QVERIFY(!help.isHidden());
    QCOMPARE(help.titleText(), QStringLiteral("没有访问手机的权限"));
    // The phone's own name is shown as it is, never as markup.
    auto *text = help.findChild<QLabel *>(QStringLiteral("labelAccessText"));
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QVERIFY(text->text().contains(QStringLiteral("<b>Mi 9</b>")));
    // The manual steps hold the udev rule for the vendor, the tee command writing a rules file
    // named after the vendor id, and a restart of the adb server.
    const QString manual = help.manualText();
    QVERIFY(manual.contains(
        QStringLiteral("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2717\", MODE=\"0660\", TAG+=\"uaccess\"")));
    QVERIFY(manual.contains(QStringLiteral("sudo tee /etc/udev/rules.d/51-lumbra-android-2717.rules")));
    QVERIFY(manual.contains(QStringLiteral("adb kill-server")));
    // In this state the rule button is shown and the USB debugging help button is hidden, the
    // reverse of the debugging-off case.
    QVERIFY(!help.findChild<QPushButton *>(QStringLiteral("accessRuleButton"))->isHidden());
    QVERIFY(help.findChild<QPushButton *>(QStringLiteral("accessUsbHelpButton"))->isHidden());

    help.clear();
    // clear hides the panel, so the connection screen loses its help once the problem is gone.
    QVERIFY(help.isHidden());
    qunsetenv("LUMBRA_SYSFS_ROOT");
}

void TestUsbDeviceScan::unauthorizedFromScriptedServer()
{
    FakeSysfs tree;
    // The phone is the only device on the bus, and confirmPauseMs keeps its default here.
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee7, true, QStringLiteral("Google"), QStringLiteral("Pixel 7"));
    qputenv("LUMBRA_SYSFS_ROOT", tree.root().toUtf8());
    ScriptedDeviceList server("R58M123\tunauthorized\n");
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(server.port()));
    CheckDriverThread thread;
    thread.scanPauseMs = 1;
    QSignalSpy checked(&thread, &CheckDriverThread::accessChecked);
    startThread(thread);
    QCOMPARE(checked.size(), 1);
    const auto problem = checked.at(0).at(0).value<PhoneAccessProblem>();
    QCOMPARE(problem.kind, PhoneAccessProblem::Unauthorized);
    // The text joins maker and product with a space and tells the user to tap the button on the
    // phone.
    QVERIFY(problem.text().contains(QStringLiteral("“允许”")));
    QVERIFY(problem.text().contains(QStringLiteral("Google Pixel 7")));
    qunsetenv("LUMBRA_SYSFS_ROOT");
}

void TestUsbDeviceScan::ruleInstall_data()
{
    // Exit code 0 means the rule was set and 126 means the user refused; any other code asks for
    // the manual commands.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::newRow("granted") << 0 << QStringLiteral("权限已设置，正在重新连接手机...");
    QTest::newRow("refused") << 126 << QStringLiteral("没有得到系统授权，权限没有设置。");
    QTest::newRow("failed") << 1 << QStringLiteral("设置权限失败。请按下面的命令手动设置。");
}

void TestUsbDeviceScan::ruleInstall()
{
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    // The privilege prompt needs a person; a stand-in records what it was asked to run.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("args"));
    const QString fake = dir.filePath(QStringLiteral("fake-pkexec"));
    // The script writes each argument it gets on its own line into record, then exits with the
    // row's code, so the test sees exactly what the help ran.
    lumbra::test::writeText(fake, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit %2\n")
                                      .arg(record)
                                      .arg(exitCode));
    // Owner read, write and execute, so the help can run the script directly.
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("LUMBRA_PKEXEC", fake.toUtf8());
    // Nothing listens here: the restart of the adb server finds none to stop.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(lumbra::test::freePort()));

    PhoneAccessHelp help;
    PhoneAccessProblem problem;
    problem.kind = PhoneAccessProblem::NoPermissions;
    problem.vendorId = QStringLiteral("2717");
    help.setProblem(problem);
    auto *button = help.findChild<QPushButton *>(QStringLiteral("accessRuleButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The status is set only after the process ends, so it is polled.
    QTRY_COMPARE_WITH_TIMEOUT(help.statusText(), status, 10000);
    // The help runs "/bin/sh -c" with the script from privilegedArguments. Its third entry
    // redirects the rule into the vendor's rules file.
    const QStringList arguments = lumbra::test::readText(record).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(arguments.value(0), QStringLiteral("/bin/sh"));
    QCOMPARE(arguments.value(1), QStringLiteral("-c"));
    QCOMPARE(arguments.value(2), UdevRule::privilegedArguments(QStringLiteral("2717")).value(2));
    QVERIFY(arguments.value(2).contains(QStringLiteral("> /etc/udev/rules.d/51-lumbra-android-2717.rules")));
    // The button is enabled again after the run, whatever the outcome.
    QVERIFY(button->isEnabled());
    qunsetenv("LUMBRA_PKEXEC");
}

void TestUsbDeviceScan::udevRuleText()
{
    // normalVendorId trims the spaces and lower-cases the id.
    QCOMPARE(UdevRule::normalVendorId(QStringLiteral(" 18D1 ")), QStringLiteral("18d1"));
    // Empty, three digits, quotes and semicolons, a non-hex digit, two ids and a path each give
    // empty arguments, so no command is built from them.
    for (const char *bad : {"", "18d", "18d1'; reboot; '", "g8d1", "18d1 18d1", "../x"})
        QVERIFY2(UdevRule::privilegedArguments(QString::fromLatin1(bad)).isEmpty(), bad);
    QVERIFY(UdevRule::ruleText(QStringLiteral("x")).isEmpty());
    UdevRuleInstaller installer;
    // The installer refuses to start for an id that privilegedArguments would reject.
    QVERIFY(!installer.start(QStringLiteral("18d1 && reboot")));
}

// UsbWatcher polls the sysfs root. It emits looked after every poll and changed when the devices
// differ from the previous poll.
void TestUsbDeviceScan::watcherSeesPlugs()
{
    FakeSysfs tree;
    tree.addComputerParts();
    qputenv("LUMBRA_SYSFS_ROOT", tree.root().toUtf8());
    UsbWatcher watcher;
    watcher.setInterval(20);
    QSignalSpy changed(&watcher, &UsbWatcher::changed);
    QSignalSpy looked(&watcher, &UsbWatcher::looked);
    watcher.start();
    // Three looks with no change show that an unchanged tree never signals.
    QTRY_VERIFY_WITH_TIMEOUT(looked.count() >= 3, 10000);
    QCOMPARE(changed.size(), 0);
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee1, false, QString(), QString());
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.size(), 1);
    tree.removeDevice(QStringLiteral("1-2"));
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.size(), 2);
    // Out and in again between two looks: the same name, a new device number.
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee1, false, QString(), QString());
    QVERIFY(changed.wait(2000));
    // A longer interval lets the remove and re-add below fit between two looks.
    watcher.setInterval(400);
    // Right after a look, the next is a whole interval away.
    looked.clear();
    QVERIFY(looked.wait(5000));
    const int before = changed.size();
    tree.removeDevice(QStringLiteral("1-2"));
    tree.addPhone(QStringLiteral("1-2"), 0x18d1, 0x4ee1, false, QString(), QString());
    QVERIFY(changed.wait(2000));
    // The port name is the same before and after, yet exactly one change is expected, so the
    // watcher must tell a replugged device from an unchanged one.
    QCOMPARE(changed.size(), before + 1);
    qunsetenv("LUMBRA_SYSFS_ROOT");
}

LUMBRA_TEST_MAIN(TestUsbDeviceScan)
#include "tst_usbdevicescan.moc"
