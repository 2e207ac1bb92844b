// Several simulated phones on the real adb server at once, followed by Phone:
// every one listed with its model, the user's choice followed, a phone
// plugged in later leaving the choice alone, and the chosen phone's leaving
// handing the choice to the next one.
#include "device/phone.h"
#include "support/adbserver.h"
#include "support/logrecorder.h"
#include "support/simphonegroup.h"
#include "support/statusspy.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

using lumbra::test::LogRecorder;

namespace {

constexpr int waitMs = 60000;

QStringList listedSerials()
{
    QStringList serials;
    // phones() hands out a copy: it must outlive the loop over its list.
    const PhoneList listed = Phone::instance().phones();
    for (const ListedPhone &p : listed.phones())
        serials << p.handle.serial;
    return serials;
}

int reportsFor(const QString &serial)
{
    return LogRecorder::count(QStringLiteral("Phone: reported DEVICE for ") + serial);
}

} // namespace

class TestPhoneChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LogRecorder::install();
        m_adb = std::make_unique<AdbServer>();
        QVERIFY(m_adb->isRunning());
        Phone::instance().startConnect();
    }
    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        m_adb.reset();
        LogRecorder::uninstall();
    }

    void choosingPluggingAndUnplugging_data()
    {
        QTest::addColumn<int>("count");
        QTest::addRow("two phones") << 2;
        QTest::addRow("four phones") << 4;
    }
    void choosingPluggingAndUnplugging()
    {
        QFETCH(int, count);
        Phone &phone = Phone::instance();
        SimPhoneGroup phones(count);
        QVERIFY(phones.isRunning());
        QVERIFY(phones.waitAttached());

        // Every phone listed, usable, with its own model.
        QTRY_COMPARE_WITH_TIMEOUT(phone.phones().usablePhones().size(), count, waitMs);
        for (int i = 0; i < count; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(phone.phones().find(phones.at(i).serial()).handle.model, phones.model(i), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(phone.status(), DEVICE, waitMs);
        const QStringList order = listedSerials();
        QVERIFY(order.contains(phone.serialNumber()));
        QCOMPARE(phone.chosenPhone().serial, phone.serialNumber());

        // The user's choice is followed, whichever phone it is.
        for (const QString &serial : order) {
            phone.choosePhone(serial);
            QTRY_COMPARE_WITH_TIMEOUT(phone.serialNumber(), serial, waitMs);
            QCOMPARE(phone.status(), DEVICE);
            QCOMPARE(phone.chosenPhone().serial, serial);
        }
        // The last one of the list is chosen now; turn to the first.
        const QString chosen = order.first();
        const int reportsBefore = reportsFor(chosen) + 1;
        phone.choosePhone(chosen);
        QTRY_COMPARE_WITH_TIMEOUT(reportsFor(chosen), reportsBefore, waitMs);
        QCOMPARE(phone.serialNumber(), chosen);

        // A phone plugged in later is listed and read, but the choice stays,
        // and the chosen phone is not reported again (its page is not reloaded).
        SimPhone &late = phones.add(QStringLiteral("Late Phone"));
        QVERIFY(late.waitAttached());
        QTRY_COMPARE_WITH_TIMEOUT(phone.phones().find(late.serial()).handle.model, QStringLiteral("Late Phone"), waitMs);
        QCOMPARE(phone.serialNumber(), chosen);
        QCOMPARE(phone.phones().chosenSerial(), chosen);
        // Turning to the late phone is reported after anything the plug caused.
        phone.choosePhone(late.serial());
        QTRY_COMPARE_WITH_TIMEOUT(phone.serialNumber(), late.serial(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(reportsFor(late.serial()), 1, waitMs);
        // Any report the plug had caused for the chosen phone came before.
        QCOMPARE(reportsFor(chosen), reportsBefore);

        // The chosen phone leaves: the next one after it in the list takes
        // over (one in the middle, so that the first listed would be wrong).
        const QStringList before = listedSerials();
        const QString leaving = before.at(before.size() / 2);
        const QString next = before.at(before.size() / 2 + 1);
        phone.choosePhone(leaving);
        QTRY_COMPARE_WITH_TIMEOUT(phone.serialNumber(), leaving, waitMs);
        for (int i = 0; i < phones.count(); ++i) {
            if (phones.at(i).serial() == leaving)
                QVERIFY(phones.at(i).unplug());
        }
        QTRY_COMPARE_WITH_TIMEOUT(phone.serialNumber(), next, waitMs);
        QCOMPARE(phone.status(), DEVICE);
        QVERIFY(!listedSerials().contains(leaving));
        // Models stay with their phones through all of it.
        for (int i = 0; i < phones.count(); ++i) {
            if (phones.at(i).serial() != leaving)
                QCOMPARE(phone.phones().find(phones.at(i).serial()).handle.model, phones.model(i));
        }
    }

private:
    std::unique_ptr<AdbServer> m_adb;
};

LUMBRA_TEST_MAIN(TestPhoneChoice)
#include "tst_phonechoice.moc"
