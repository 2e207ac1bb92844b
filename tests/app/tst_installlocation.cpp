#include "app/settings.h"
#include "device/installlocationsync.h"
#include "device/phone.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

namespace {
QStringList installLocationCommands(SimPhone &phone)
{
    return phone.shellCommands().filter(QStringLiteral("nstallLocation"));
}

} // namespace

// Saving the options tells a connected phone the preferred install location,
// through the real adb server, when the choice changed; with no phone
// connected nothing is sent, and a slow phone never holds the window.
class TestInstallLocation : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    SimPhone *m_phone = nullptr;
    InstallLocationSync *m_sync = nullptr;

    void connectPhone()
    {
        if (!Phone::instance().isConnected())
            Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(Phone::instance().isConnected());
    }

private slots:
    void initTestCase()
    {
        // What the window does when it is built: saves reach the phone.
        m_sync = InstallLocationSync::attach(Settings::instance());
        QCOMPARE(InstallLocationSync::attach(Settings::instance()), m_sync);
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
        m_phone = m_peers.addPhone();
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
    }
    void cleanupTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_sync->isSending(), 60000);
        m_peers.stop();
    }
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(!m_sync->isSending(), 60000); }

    void nothingSentWithoutAConnectedPhone()
    {
        QVERIFY(!Phone::instance().isConnected());
        Settings::instance()->installApk = !Settings::instance()->installApk;
        Settings::instance()->saveChangeDo();
        QVERIFY(!m_sync->isSending());
        QVERIFY(installLocationCommands(*m_phone).isEmpty());
        // Back as it was, still without a phone.
        Settings::instance()->installApk = !Settings::instance()->installApk;
        Settings::instance()->saveChangeDo();
    }

    void connectedPhoneGetsAChangedLocation_data()
    {
        QTest::addColumn<bool>("installApk");
        QTest::addColumn<QString>("command");
        // The stored choice starts at "phone memory": each row changes it.
        QTest::newRow("memory card") << false << "pm setInstallLocation 2";
        QTest::newRow("phone memory") << true << "pm setInstallLocation 1";
    }
    void connectedPhoneGetsAChangedLocation()
    {
        QFETCH(bool, installApk);
        QFETCH(QString, command);
        connectPhone();
        QVERIFY(m_phone->resetLog());
        Settings::instance()->installApk = installApk;
        Settings::instance()->saveChangeDo();
        QTRY_COMPARE_WITH_TIMEOUT(installLocationCommands(*m_phone).size(), 1, 20000);
        const QStringList sent = installLocationCommands(*m_phone);
        QVERIFY2(sent.first().contains(command), qPrintable(sent.first()));
    }

    // Every settings click and hotkey keystroke saves; only a new choice goes
    // to the phone.
    void unchangedChoiceIsNotSentAgain()
    {
        connectPhone();
        QVERIFY(m_phone->resetLog());
        const bool current = Settings::instance()->installApk;
        Settings::instance()->saveChangeDo();
        Settings::instance()->saveChangeDo();
        // A change afterwards is the only command the phone receives.
        Settings::instance()->installApk = !current;
        Settings::instance()->saveChangeDo();
        QTRY_COMPARE_WITH_TIMEOUT(installLocationCommands(*m_phone).size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_sync->isSending(), 20000);
        QCOMPARE(installLocationCommands(*m_phone).size(), 1);
        QVERIFY(installLocationCommands(*m_phone).first().endsWith(current ? QLatin1String("2") : QLatin1String("1")));
    }

    void stalledPhoneDoesNotHoldTheSave()
    {
        connectPhone();
        QVERIFY(m_phone->resetLog());
        m_phone->config({{"fault", QJsonObject{{"service", "shell:pm"}, {"at", 0}, {"mode", "stall"}}}});
        Settings::instance()->installApk = !Settings::instance()->installApk;
        QElapsedTimer timer;
        timer.start();
        Settings::instance()->saveChangeDo();
        const qint64 took = timer.elapsed();
        QVERIFY2(took < 3000, qPrintable(QStringLiteral("the save took %1 ms").arg(took)));
        // The command did reach the phone, which holds its answer.
        QTRY_VERIFY_WITH_TIMEOUT(m_phone->faultStruck(), 20000);
        m_phone->config({{"fault", QJsonObject()}});
    }
};

LUMBRA_TEST_MAIN(TestInstallLocation)
#include "tst_installlocation.moc"
