// The phone a job is given is the phone it works on: commands name it, two
// jobs for two phones each reach their own, and a job never follows the
// tracking to another phone. Two simulated phones on one real adb server.
#include "apps/appinfogenprocess.h"
#include "apps/threaduninstall.h"
#include "device/installlocation.h"
#include "device/phone.h"
#include "device/threadscreenshot.h"
#include "device/toolcommands.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

class TestPhoneHandle : public QObject
{
    Q_OBJECT

    TestPeers m_peers;
    // An older phone and today's, so that each job also meets both kinds.
    SimPhone *m_old = nullptr;
    SimPhone *m_today = nullptr;
    ApkBuilder m_builder;

    static PhoneHandle handleOf(const SimPhone &sim) { return PhoneHandle{sim.serial(), QString()}; }

    static int commandsLike(SimPhone &sim, const QString &text)
    {
        return int(sim.shellCommands().filter(text).size());
    }

private slots:
    void adbCommandNamesItsPhone_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("usb phone, shell") << "0123456789ABCDEF" << QStringList{"shell", "getprop"};
        QTest::newRow("network phone, install") << "192.168.1.20:5555" << QStringList{"install", "-r", "/tmp/a.apk"};
        QTest::newRow("emulator, forward") << "emulator-5554" << QStringList{"forward", "tcp:0", "tcp:3399"};
        // A command that itself starts with "-s" still gets the job's phone first.
        QTest::newRow("arguments naming another") << "A1" << QStringList{"-s", "B2", "shell"};
        // No phone: adb must refuse rather than pick whichever device is there.
        QTest::newRow("no phone") << "" << QStringList{"uninstall", "com.example.a"};
    }
    void adbCommandNamesItsPhone()
    {
        QFETCH(QString, serial);
        QFETCH(QStringList, arguments);
        const ToolCommand command = adbCommand(PhoneHandle{serial, QStringLiteral("X9")}, arguments);
        QVERIFY(command.program.endsWith(QStringLiteral("/tools/adb")));
        QCOMPARE(command.arguments, QStringList({QStringLiteral("-s"), serial}) + arguments);
        // The server's own commands name no phone.
        QCOMPARE(adbServerCommand(arguments).arguments, arguments);
    }

    void initTestCase()
    {
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
        TestPeers::Phone today;
        today.profile = QStringLiteral("modern");
        m_old = m_peers.addPhone();
        QVERIFY2(m_old, qPrintable(m_peers.error()));
        m_today = m_peers.addPhone(today);
        QVERIFY2(m_today, qPrintable(m_peers.error()));
        QVERIFY(m_old->serial() != m_today->serial());
        m_today->config({{"framebuffer", QJsonObject{{"width", 320}, {"height", 480}}}});
    }
    void init()
    {
        QVERIFY(m_old->resetLog());
        QVERIFY(m_today->resetLog());
    }
    void cleanup() { Phone::instance().slotConnectionChanged(NO_DEVICE, QString()); }
    void cleanupTestCase() { m_peers.stop(); }

    // Both phones attached at once: each job's commands reach its phone only.
    void jobsForTwoPhonesReachTheirOwn()
    {
        Phone::instance().slotConnectionChanged(DEVICE, m_old->serial());
        QThread *toOld = QThread::create([this] { InstallLocation::apply(handleOf(*m_old), 1, 30000); });
        QThread *toToday = QThread::create([this] { InstallLocation::apply(handleOf(*m_today), 2, 30000); });
        toOld->start();
        toToday->start();
        QVERIFY(toOld->wait(60000));
        QVERIFY(toToday->wait(60000));
        delete toOld;
        delete toToday;
        QCOMPARE(commandsLike(*m_old, QStringLiteral("setInstallLocation 1")), 1);
        QCOMPARE(commandsLike(*m_old, QStringLiteral("ocation 2")), 0);
        QCOMPARE(commandsLike(*m_today, QStringLiteral("set-install-location 2")), 1);
        QCOMPARE(commandsLike(*m_today, QStringLiteral("ocation 1")), 0);

        // The screenshot of the phone that is not tracked is that phone's.
        for (SimPhone *sim : {m_today, m_old}) {
            ThreadScreenshot shot;
            shot.setPhone(handleOf(*sim));
            QSignalSpy got(&shot, &ThreadScreenshot::gotScreenshot);
            QSignalSpy failed(&shot, &ThreadScreenshot::failed);
            shot.start();
            QTRY_VERIFY_WITH_TIMEOUT(!got.isEmpty() || !failed.isEmpty(), 60000);
            QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(0).toString()));
            QCOMPARE(got.first().at(1).toInt(), sim == m_today ? 320 : 720);
            QVERIFY(shot.wait(10000));
        }
        QCOMPARE(m_today->services().filter(QStringLiteral("framebuffer:")).size(), 1);
        QCOMPARE(m_old->services().filter(QStringLiteral("framebuffer:")).size(), 1);
    }

    // A job made for one phone goes on reading that phone after the
    // tracking turned to another.
    void aJobKeepsItsPhoneWhenTheTrackedPhoneChanges()
    {
        const QString apk = m_builder.build({QStringLiteral("com.example.kept"), QStringLiteral("Kept"), 3,
                                             QStringLiteral("3.0"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!apk.isEmpty(), qPrintable(m_builder.error()));
        const QJsonArray added = m_old->addApp(apk, QStringLiteral("internal"));
        QCOMPARE(added.size(), 1);
        App listed;
        listed.apkFile = added.at(0).toObject().value(QStringLiteral("path")).toString();
        listed.fileName = QStringLiteral("com.example.kept-1.apk");
        listed.packageName = QStringLiteral("com.example.kept");
        listed.size = QString::number(QFileInfo(apk).size());

        Phone::instance().slotConnectionChanged(DEVICE, m_old->serial());
        AppInfoGenProcess reader(Phone::instance().handle());
        Phone::instance().slotConnectionChanged(DEVICE, m_today->serial());
        QVERIFY(m_old->resetLog());
        QVERIFY(m_today->resetLog());
        QSignalSpy done(&reader, &AppInfoGenProcess::gotApp);
        reader.start(listed);
        QVERIFY(done.wait(60000));
        QVERIFY(reader.ok);
        QCOMPARE(reader.app.packageName, QStringLiteral("com.example.kept"));
        QVERIFY(!m_old->services().filter(QStringLiteral("sync:")).isEmpty());
        QVERIFY(m_today->services().isEmpty());
    }

    // A worker whose phone is no longer the followed one ends with "no
    // phone" and never does its work on the phone followed now.
    void aWorkerForAPhoneThatLeftTouchesNoOther()
    {
        const QString apk = m_builder.build({QStringLiteral("com.example.stays"), QStringLiteral("Stays"), 1,
                                             QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)});
        QVERIFY2(!apk.isEmpty(), qPrintable(m_builder.error()));
        QCOMPARE(m_today->addApp(apk, QStringLiteral("internal")).size(), 1);
        QCOMPARE(m_old->addApp(apk, QStringLiteral("internal")).size(), 1);
        Phone::instance().slotConnectionChanged(DEVICE, m_old->serial());
        const PhoneHandle old = Phone::instance().handle();
        QCOMPARE(old.serial, m_old->serial());
        Phone::instance().slotConnectionChanged(DEVICE, m_today->serial());
        QVERIFY(m_old->resetLog());
        QVERIFY(m_today->resetLog());

        ThreadUninstall remover;
        QSignalSpy removed(&remover, &ThreadUninstall::uninstalled);
        QSignalSpy all(&remover, &ThreadUninstall::uninstalledAll);
        App app;
        app.packageName = QStringLiteral("com.example.stays");
        remover.addApp(app);
        remover.start(old);
        QVERIFY(all.wait(60000));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(0).toBool(), false);
        QCOMPARE(removed.first().at(1).toString(), QStringLiteral("no phone connected"));
        QVERIFY(m_today->services().filter(QStringLiteral("uninstall")).isEmpty());
        QVERIFY(m_old->services().filter(QStringLiteral("uninstall")).isEmpty());
    }
};

LUMBRA_TEST_MAIN(TestPhoneHandle)
#include "tst_phonehandle.moc"
