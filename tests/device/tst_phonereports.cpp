// Phone's handling of reports that need no adb server: the recorded state,
// the serial number, the network flag, and the fastboot probe's reading.
#include "device/phone.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

class TestPhoneReports : public QObject
{
    Q_OBJECT

private slots:
    // First: it must be the first use of the instance.
    void firstUseOnAWorkerThread();
    void networkDeviceFlag_data();
    void networkDeviceFlag();
    void fastbootSerial_data();
    void fastbootSerial();
    void reportsAreRecordedAndEmitted();
};

void TestPhoneReports::firstUseOnAWorkerThread()
{
    // The "-getapp" scan asks for the instance from its worker thread first.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("different thread")));
    Phone *phone = nullptr;
    QScopedPointer<QThread> worker(QThread::create([&phone] { phone = &Phone::instance(); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QVERIFY(phone);
    QCOMPARE(phone->thread(), QCoreApplication::instance()->thread());
    // The tracking thread is owned by the instance and lives beside it.
    const auto tracking = phone->findChildren<QThread *>();
    QCOMPARE(tracking.size(), 1);
    QCOMPARE(tracking.first()->thread(), phone->thread());
}

void TestPhoneReports::networkDeviceFlag_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("flag");
    QTest::addRow("USB serial") << QStringLiteral("0123456789ABCDEF") << 0;
    QTest::addRow("address and port") << QStringLiteral("192.168.1.20:5555") << 1;
    QTest::addRow("emulator") << QStringLiteral("emulator-5554") << 0;
    QTest::addRow("colon only") << QStringLiteral("usb:1-1") << 0;
    QTest::addRow("dot only") << QStringLiteral("a.b") << 0;
    QTest::addRow("empty") << QString() << 0;
}

void TestPhoneReports::networkDeviceFlag()
{
    QFETCH(QString, serial);
    QFETCH(int, flag);
    QCOMPARE(Phone::networkDeviceFlag(serial), flag);
}

void TestPhoneReports::fastbootSerial_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("serial");
    QTest::addRow("no devices") << QString() << QString();
    QTest::addRow("one in fastboot") << QStringLiteral("HT9CTP820512\tfastboot\n") << QStringLiteral("HT9CTP820512");
    QTest::addRow("carriage returns") << QStringLiteral("ABC\tfastboot\r\n") << QStringLiteral("ABC");
    // adb's answer to a command it lacks mentions fastboot and must not count.
    QTest::addRow("error text naming fastboot") << QStringLiteral("adb: unknown command fastboot\n") << QString();
    QTest::addRow("other state") << QStringLiteral("ABC\tfastbootd-ish\n") << QString();
    QTest::addRow("second line") << QStringLiteral("< waiting >\nXYZ fastboot\n") << QStringLiteral("XYZ");
}

void TestPhoneReports::fastbootSerial()
{
    QFETCH(QString, output);
    QFETCH(QString, serial);
    const QString found = Phone::fastbootSerial(output);
    QCOMPARE(found, serial);
    QCOMPARE(found.isNull(), serial.isNull());
}

void TestPhoneReports::reportsAreRecordedAndEmitted()
{
    Phone &phone = Phone::instance();
    QCOMPARE(phone.status(), UNKNOWN);
    QVERIFY(!phone.isConnected());
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);

    phone.slotConnectionChanged(RECOVERY, QStringLiteral("10.0.0.2:5555"));
    QCOMPARE(phone.status(), RECOVERY);
    QVERIFY(phone.isConnected());
    QCOMPARE(phone.serialNumber(), QStringLiteral("10.0.0.2:5555"));
    QCOMPARE(phone.isNetworkDevice(), 0);

    // No fastboot phone here: the serial number is cleared.
    phone.slotConnectionChanged(NO_DEVICE, QStringLiteral("SERIAL"));
    QCOMPARE(phone.status(), NO_DEVICE);
    QVERIFY(!phone.isConnected());
    QVERIFY(phone.serialNumber().isEmpty());

    phone.slotConnectionChanged(DISCONNECTED, QString());
    phone.slotConnectionChanged(DISCONNECTED, QString());
    QCOMPARE(phone.status(), DISCONNECTED);

    // Emitted after every report, also when the value did not change.
    QCOMPARE(changed.size(), 4);
    const QList<PhoneStatus> values{RECOVERY, NO_DEVICE, DISCONNECTED, DISCONNECTED};
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(changed.at(i).first().value<PhoneStatus>(), values.at(i));
}

LUMBRA_TEST_MAIN(TestPhoneReports)
#include "tst_phonereports.moc"
