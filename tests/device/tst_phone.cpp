// Phone and its tracking thread against the real adb server and a simulated
// phone: connection states, busybox preparation, recovery from a server that
// dies under the tracking, and the stop.
#include "device/busybox.h"
#include "device/phone.h"
#include "support/adbserver.h"
#include "support/logrecorder.h"
#include "support/simphone.h"
#include "support/statusspy.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include "app/paths.h"
#include "device/toolcommands.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using lumbra::test::LogRecorder;
using lumbra::test::emittedStatus;

// QtTest runs the slots in declaration order, and they share the Phone singleton and one simulated
// phone, so each slot starts from the state the previous one left, e.g. replug after unplug and
// the busybox check after the first connect.
class TestPhone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void connectsAsNetworkDevice();
    void busyboxIsPushedAndProbedOnFirstConnect();
    void unplugGivesNoDevice();
    void replugProbesTheCopyFirst();
    void recoveryAndOffline();
    void serverKilledUnderTrackingRecovers();
    void stopConnectEndsTheThreadAndTheServer();

private:
    TestPeers m_peers;
    // Whatever addPhone returned; null means the simulated phone could not be added and
    // initTestCase fails.
    SimPhone *m_sim = nullptr;
};

void TestPhone::initTestCase()
{
    // Installed before any connect, so the later log checks can see every line written since the
    // start.
    LogRecorder::install();
    QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
    m_sim = m_peers.addPhone();
    QVERIFY2(m_sim, qPrintable(m_peers.error()));
    // Before startConnect the singleton reports UNKNOWN and not connected.
    QCOMPARE(Phone::instance().status(), UNKNOWN);
    QVERIFY(!Phone::instance().isConnected());
}

void TestPhone::cleanupTestCase()
{
    // cleanupTestCase also runs after a failed slot, so the tracking is stopped here even if the
    // last slot never ran; the peers stop only after that.
    Phone::instance().stopConnect();
    m_peers.stop();
    LogRecorder::uninstall();
}

void TestPhone::connectsAsNetworkDevice()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    phone.startConnect();
    QVERIFY(phone.isTracking());
    // The long timeout covers the first connection, during which the busybox copy is also pushed
    // and probed, as the next slot checks.
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, DEVICE), 60000);
    QCOMPARE(phone.status(), DEVICE);
    QVERIFY(phone.isConnected());
    QCOMPARE(phone.serialNumber(), m_sim->serial());
    QCOMPARE(phone.isNetworkDevice(), 1);
    QVERIFY(LogRecorder::contains(QStringLiteral("Phone::slotConnectionChanged - DEVICE(1)")));
    QVERIFY(LogRecorder::contains(QStringLiteral("start adb ")));
    // A second start while the thread runs changes nothing.
    phone.startConnect();
    QVERIFY(phone.isTracking());
}

void TestPhone::busyboxIsPushedAndProbedOnFirstConnect()
{
    const QString copy = QStringLiteral("/mnt/sdcard/busybox/busybox");
    QCOMPARE(busyboxPath(PhoneHandle{m_sim->serial(), QString()}), copy);
    const QStringList services = m_sim->services();
    const QStringList expected{
        QStringLiteral("shell:/system/bin/busybox"),
        QStringLiteral("shell:") + copy,
        QStringLiteral("shell:mkdir '/mnt/sdcard/busybox/'"),
        QStringLiteral("sync:"),
        QStringLiteral("shell:chmod 755 '/mnt/sdcard/busybox/busybox'"),
        QStringLiteral("shell:") + copy,
    };
    // Each expected service must come after the previous one, but other services may fall in
    // between.
    int from = 0;
    for (const QString &service : expected) {
        const int at = services.indexOf(service, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing in order: %1 (received: %2)").arg(service, services.join(QLatin1String(" | ")))));
        from = at + 1;
    }
    // The build for the processor the phone names (the older phone: armeabi-v7a).
    QCOMPARE(m_sim->file(copy).size(), QFileInfo(busyboxForAbi(QStringLiteral("armeabi-v7a"))).size());
    QVERIFY(m_sim->state().value(QStringLiteral("busybox_installed")).toBool());
    QVERIFY(LogRecorder::contains(QStringLiteral("system busybox commend:/system/bin/sh: /system/bin/busybox: not found")));
    QVERIFY(LogRecorder::contains(QStringLiteral("data busybox commend:BusyBox")));
}

void TestPhone::unplugGivesNoDevice()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    // Clears the log so the DISCONNECTED line can only come from this unplug.
    LogRecorder::clear();
    QVERIFY(m_sim->unplug());
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, NO_DEVICE), 30000);
    QCOMPARE(phone.status(), NO_DEVICE);
    QVERIFY(!phone.isConnected());
    QVERIFY(phone.serialNumber().isEmpty());
    QCOMPARE(phone.isNetworkDevice(), 0);
    QVERIFY(LogRecorder::contains(QStringLiteral("Phone::slotConnectionChanged - DISCONNECTED")));
}

void TestPhone::replugProbesTheCopyFirst()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    // With the phone's log reset, the first shell command must be the probe of the copy already on
    // the phone, and no sync: service means nothing was pushed again.
    QVERIFY(m_sim->resetLog());
    QVERIFY(m_sim->replug());
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, DEVICE), 30000);
    const QStringList shell = m_sim->shellCommands();
    QVERIFY(!shell.isEmpty());
    QCOMPARE(shell.first(), QStringLiteral("/mnt/sdcard/busybox/busybox"));
    QVERIFY(!m_sim->services().contains(QStringLiteral("sync:")));
}

void TestPhone::recoveryAndOffline()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    m_sim->config({{QStringLiteral("state"), QStringLiteral("recovery")}});
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, RECOVERY), 30000);
    QCOMPARE(phone.status(), RECOVERY);
    QVERIFY(phone.isConnected());
    QCOMPARE(phone.serialNumber(), m_sim->serial());
    // In recovery the phone counts as connected and keeps its serial, but isNetworkDevice reads 0.
    QCOMPARE(phone.isNetworkDevice(), 0);

    changed.clear();
    m_sim->config({{QStringLiteral("state"), QStringLiteral("offline")}});
    // Offline is checked by polling the status, since it must read NO_DEVICE.
    QTRY_COMPARE_WITH_TIMEOUT(phone.status(), NO_DEVICE, 30000);
    QVERIFY(!phone.isConnected());

    changed.clear();
    m_sim->config({{QStringLiteral("state"), QStringLiteral("device")}});
    // Back to device so the later slots start with a connected phone.
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, DEVICE), 30000);
}

void TestPhone::serverKilledUnderTrackingRecovers()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    LogRecorder::clear();
    QProcess kill;
    // Kills the server on the port the test peers use, under the running tracking.
    kill.start(toolPath(QStringLiteral("adb")), {QStringLiteral("-P"), QString::number(m_peers.adb()->port()), QStringLiteral("kill-server")});
    QVERIFY(kill.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(LogRecorder::contains(QStringLiteral("Phone::slotConnectionChanged - UNKNOWN")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(LogRecorder::contains(QStringLiteral("restarting the device tracking")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, DEVICE), 60000);
    QCOMPARE(phone.status(), DEVICE);
    QCOMPARE(phone.serialNumber(), m_sim->serial());
    QVERIFY(phone.isTracking());
    // After recovery the phone is back as DEVICE, tracking goes on and an adb server is running
    // again.
    QVERIFY(m_peers.adb()->isRunning());
}

void TestPhone::stopConnectEndsTheThreadAndTheServer()
{
    Phone &phone = Phone::instance();
    phone.stopConnect();
    // The tracking has ended by the time stopConnect returns, and the server stops within 10
    // seconds.
    QVERIFY(!phone.isTracking());
    QVERIFY(m_peers.adb()->waitStopped(10000));
    QVERIFY(LogRecorder::contains(QStringLiteral("exist connect thread")));
}

LUMBRA_TEST_MAIN(TestPhone)
#include "tst_phone.moc"
