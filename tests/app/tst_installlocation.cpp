#include "app/settings.h"
#include "device/phone.h"
#include "support/adbserver.h"
#include "support/simphone.h"
#include "support/testmain.h"

namespace {
QStringList installLocationCommands(SimPhone &phone)
{
    return phone.shellCommands().filter(QStringLiteral("setInstallLocation"));
}
} // namespace

// Saving the options tells a connected phone the preferred install location,
// through the real adb server; with no phone connected nothing is sent.
class TestInstallLocation : public QObject
{
    Q_OBJECT
    AdbServer *m_adb = nullptr;
    SimPhone *m_phone = nullptr;

private slots:
    void initTestCase()
    {
        m_adb = new AdbServer;
        QVERIFY(m_adb->isRunning());
        m_phone = new SimPhone;
        QVERIFY(m_phone->isRunning());
        QVERIFY(m_phone->waitAttached());
    }
    void cleanupTestCase()
    {
        delete m_phone;
        delete m_adb;
    }

    void nothingSentWithoutAConnectedPhone()
    {
        QVERIFY(!Phone::instance().isConnected());
        Settings::instance()->saveChangeDo();
        QVERIFY(installLocationCommands(*m_phone).isEmpty());
    }

    void connectedPhoneGetsTheLocation_data()
    {
        QTest::addColumn<bool>("installApk");
        QTest::addColumn<QString>("command");
        QTest::newRow("phone memory") << true << "pm setInstallLocation 1";
        QTest::newRow("memory card") << false << "pm setInstallLocation 2";
    }
    void connectedPhoneGetsTheLocation()
    {
        QFETCH(bool, installApk);
        QFETCH(QString, command);
        if (!Phone::instance().isConnected())
            Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(Phone::instance().isConnected());
        QVERIFY(m_phone->resetLog());
        Settings::instance()->installApk = installApk;
        Settings::instance()->saveChangeDo();
        const QStringList sent = installLocationCommands(*m_phone);
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent.first().contains(command), qPrintable(sent.first()));
    }
};

LUMBRA_TEST_MAIN(TestInstallLocation)
#include "tst_installlocation.moc"
