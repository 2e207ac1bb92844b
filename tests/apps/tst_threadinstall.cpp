/*
 * Tests the install and uninstall workers, ThreadInstall and ThreadUninstall, against the adb
 * server from TestPeers and a SimPhone. init gives each slot a new phone and tells Phone it is
 * attached, and cleanup removes the phones and reports that no device is attached. A slot queues
 * App records with addApp or addApps and starts the worker with the phone handle. It then reads
 * prvInstall as each install begins, installed for each result, and installedAll or uninstalledAll
 * at the end. The phone's logged shell commands show how many pm install attempts were made and
 * whether they carried the -r or -s option.
 */
#include "apps/threadinstall.h"
#include "apps/threaduninstall.h"
#include "device/phone.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QJsonArray>
#include <QSignalSpy>

// The install and uninstall workers against the real adb server and the
// simulated phone.
class TestThreadInstall : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    // Owns the adb server and the simulated phones for the whole run.
    TestPeers peers;
    SimPhone *phone = nullptr;

    // Builds an APK and returns an App with its name, version, fileName and apkFile set.
    // packageName is left empty, and a failed build leaves both paths empty.
    App apkApp(const QString &package, const QString &label, const QString &version = QStringLiteral("1.0"))
    {
        const QString path = builder.build({package, label, 1, version, ApkBuilder::png(8, 8, Qt::yellow)});
        App app;
        app.appName = label;
        app.version = version;
        app.fileName = path;
        app.apkFile = path;
        return app;
    }

    // The phone state may list apps either as an object keyed by package or as an array of objects
    // that each carry a package field. Both forms give the package names.
    static QStringList installedPackages(SimPhone &sim)
    {
        QStringList packages;
        const QJsonValue apps = sim.state().value(QStringLiteral("apps"));
        if (apps.isObject())
            return apps.toObject().keys();
        for (const QJsonValue &v : apps.toArray())
            packages << v.toObject().value(QStringLiteral("package")).toString();
        return packages;
    }

    int pmInstallCount()
    {
        // Counts only shell commands that start with pm and mention install later on, so other
        // commands that contain the word install are not counted.
        return int(phone->shellCommands().filter(QRegularExpression(QStringLiteral("^pm .*install"))).size());
    }

    // One install on a phone configured to refuse it: the installed() reports,
    // none when the worker did not finish.
    QList<QList<QVariant>> installOneOn(const QJsonObject &config, const QString &package, const QString &label)
    {
        // The configuration is applied before the worker starts, so the first attempt already
        // meets the refusal.
        phone->config(config);
        phone->resetLog();
        ThreadInstall worker;
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        worker.addApp(apkApp(package, label));
        worker.start(Phone::instance().handle());
        // A worker that does not finish within 60 s gives an empty list, which the callers' count
        // checks then reject.
        if (!all.wait(60000) && all.count() != 1)
            return {};
        // Each entry holds the arguments of one installed emission.
        return QList<QList<QVariant>>(done);
    }

    // Passes a connection change straight to Phone, as the tracking thread would. It always
    // returns true.
    static bool connected(PhoneStatus status, const QString &serial)
    {
        Phone::instance().slotConnectionChanged(status, serial);
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(peers.start(), qPrintable(peers.error()));
    }

    void init()
    {
        // Runs before each test slot, so every slot starts with a new phone and an empty install
        // state.
        phone = peers.addPhone();
        QVERIFY2(phone, qPrintable(peers.error()));
        // What the tracking thread reports for an attached phone.
        connected(DEVICE, phone->serial());
    }

    void cleanup()
    {
        // Runs after each slot. It removes every phone and reports that none is attached, so the
        // next init starts fresh.
        peers.removePhones();
        phone = nullptr;
        connected(NO_DEVICE, QString());
    }

    void cleanupTestCase() { peers.stop(); }

    void twoQueuedApksInOrder()
    {
        ThreadInstall worker;
        // prvInstall is emitted as each queued app starts to install.
        QSignalSpy started(&worker, &ThreadInstall::prvInstall);
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        const App first = apkApp(QStringLiteral("com.example.first"), QStringLiteral("First App"));
        const App second = apkApp(QStringLiteral("com.example.second"), QStringLiteral("第二个"));
        worker.addApps({first, second});
        worker.start(Phone::instance().handle());
        QVERIFY(all.wait(60000) || all.count() == 1);
        QCOMPARE(done.count(), 2);
        // The first argument is the result and the third is the App. The results arrive in queue
        // order, first app then second.
        QCOMPARE(done.at(0).at(0).toBool(), true);
        QCOMPARE(done.at(0).at(2).value<App>().appName, first.appName);
        QCOMPARE(done.at(1).at(0).toBool(), true);
        QCOMPARE(done.at(1).at(2).value<App>().appName, second.appName);
        QCOMPARE(started.count(), 2);
        // The first install start carries 0 as its second argument.
        QCOMPARE(started.at(0).at(1).toInt(), 0);
        const QStringList packages = installedPackages(*phone);
        QVERIFY2(packages.contains(QStringLiteral("com.example.first")) && packages.contains(QStringLiteral("com.example.second")),
                 qPrintable(packages.join(',')));
        // Joins the worker thread before the worker on the stack is destroyed.
        QVERIFY(worker.wait(10000));
    }

    void alreadyInstalledIsReplaced()
    {
        const App app = apkApp(QStringLiteral("com.example.again"), QStringLiteral("Again"));
        // The same APK is placed on the phone first, and the log is reset afterwards so that only
        // the worker's commands are counted.
        phone->addApp(app.fileName, QStringLiteral("internal"));
        phone->resetLog();
        ThreadInstall worker;
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        worker.addApp(app);
        worker.start(Phone::instance().handle());
        QVERIFY(all.wait(60000) || all.count() == 1);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        const QStringList installs = phone->shellCommands().filter(QStringLiteral("install"));
        QCOMPARE(installs.size(), 2);
        const QRegularExpression replace(QStringLiteral("\\s-r\\s"));
        // The first attempt has no -r. The retry after the refusal carries -r to replace the
        // installed app.
        QVERIFY2(!installs.at(0).contains(replace) && installs.at(1).contains(replace), qPrintable(installs.join('\n')));
    }

    void storageFullGetsNoSecondAttempt()
    {
        const QList<QList<QVariant>> done = installOneOn({{QStringLiteral("storage_full"), true}},
                                                       QStringLiteral("com.example.full"), QStringLiteral("Full"));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        // The second installed argument is true in the storage-full case, and there is no second
        // attempt.
        QCOMPARE(done.at(0).at(1).toBool(), true);
        QCOMPARE(phone->shellCommands().filter(QStringLiteral("install")).size(), 1);
    }

    void otherFailureTriesTheOtherLocation()
    {
        const QList<QList<QVariant>> done = installOneOn({{QStringLiteral("install_fail"), QStringLiteral("INSTALL_FAILED_INVALID_APK")}},
                                                       QStringLiteral("com.example.bad"), QStringLiteral("Bad"));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        // The second argument is false for a failure other than full storage. The worker then
        // tries again.
        QCOMPARE(done.at(0).at(1).toBool(), false);
        const QStringList installs = phone->shellCommands().filter(QStringLiteral("install"));
        QCOMPARE(installs.size(), 2);
        const QRegularExpression card(QStringLiteral("\\s-s\\s"));
        // Exactly one of the two attempts carries -s, whichever one it is, so the retry goes to
        // the other location.
        QCOMPARE(installs.at(0).contains(card), !installs.at(1).contains(card));
    }

    void missingFile()
    {
        phone->resetLog();
        ThreadInstall worker;
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        App app;
        app.appName = QStringLiteral("Gone");
        // Only fileName is set, and it names a file that was never written.
        app.fileName = builder.folder() + QStringLiteral("/gone.apk");
        worker.addApp(app);
        worker.start(Phone::instance().handle());
        QVERIFY(all.wait(30000) || all.count() == 1);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(done.at(0).at(1).toBool(), false);
        // A missing file fails before any pm install reaches the phone.
        QCOMPARE(pmInstallCount(), 0);
    }

    void cancelWaitingAndRunning()
    {
        // Each install is delayed 20 s on the phone, which keeps the first one running while the
        // cancels are sent.
        phone->config({{QStringLiteral("install_delay_ms"), 20000}});
        phone->resetLog();
        ThreadInstall worker;
        QSignalSpy started(&worker, &ThreadInstall::prvInstall);
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        const App running = apkApp(QStringLiteral("com.example.running"), QStringLiteral("Running"));
        const App waiting = apkApp(QStringLiteral("com.example.waiting"), QStringLiteral("Waiting"));
        worker.addApps({running, waiting});
        worker.start(Phone::instance().handle());
        QVERIFY(started.wait(30000));
        // The waiting app is cancelled before it starts, so it emits neither prvInstall nor
        // installed.
        worker.cancelInstall(waiting);
        // The running one is cancelled once its install has reached the phone.
        QTRY_VERIFY_WITH_TIMEOUT(pmInstallCount() == 1, 30000);
        worker.cancelInstall(running);
        QVERIFY(all.wait(30000) || all.count() == 1);
        QCOMPARE(started.count(), 1);
        // The one result is the running app's failure.
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(done.at(0).at(2).value<App>().appName, running.appName);
        // No second attempt for a cancelled install, and nothing landed.
        QCOMPARE(pmInstallCount(), 1);
        QVERIFY(!installedPackages(*phone).contains(QStringLiteral("com.example.running")));
    }

    // A cancel for an app the worker does not hold (a row that waited for a
    // phone) must not stop a later install of the same app.
    void cancelOfAnAppNotQueuedLeavesNoTrace()
    {
        phone->resetLog();
        ThreadInstall worker;
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        const App app = apkApp(QStringLiteral("com.example.later"), QStringLiteral("Later"));
        // The cancel comes before the app is queued and must not mark it.
        worker.cancelInstall(app);
        worker.addApp(app);
        worker.start(Phone::instance().handle());
        QVERIFY(all.wait(60000) || all.count() == 1);
        QCOMPARE(done.count(), 1);
        QVERIFY(done.at(0).at(0).toBool());
        QVERIFY(installedPackages(*phone).contains(QStringLiteral("com.example.later")));
    }

    // Unplugged during an install: the rest of the queue is dropped without
    // installedAll; unplugged during the last one, the queue is done as usual.
    void phoneUnpluggedMidQueue_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("installedAll");
        // queued is how many apps are added, and installedAll is how many installedAll emissions
        // are expected.
        QTest::newRow("records left") << 3 << 0;
        QTest::newRow("last record") << 1 << 1;
    }

    void phoneUnpluggedMidQueue()
    {
        QFETCH(int, queued);
        QFETCH(int, installedAll);
        phone->config({{QStringLiteral("install_delay_ms"), 20000}});
        phone->resetLog();
        ThreadInstall worker;
        QSignalSpy started(&worker, &ThreadInstall::prvInstall);
        QSignalSpy done(&worker, &ThreadInstall::installed);
        QSignalSpy all(&worker, &ThreadInstall::installedAll);
        QSignalSpy finished(&worker, &QThread::finished);
        const QList<App> apps{apkApp(QStringLiteral("com.example.u1"), QStringLiteral("U1")),
                              apkApp(QStringLiteral("com.example.u2"), QStringLiteral("U2")),
                              apkApp(QStringLiteral("com.example.u3"), QStringLiteral("U3"))};
        worker.addApps(apps.mid(0, queued));
        worker.start(Phone::instance().handle());
        QVERIFY(started.wait(30000));
        // The unplug is held back until the first install command has reached the phone.
        QTRY_VERIFY_WITH_TIMEOUT(pmInstallCount() == 1, 30000);
        QVERIFY(phone->unplug());
        // The unplug is reported to Phone by hand, as the tracking would report it.
        connected(NO_DEVICE, QString());
        // finished is awaited because installedAll is not emitted when records are left in the
        // queue.
        QVERIFY(finished.wait(30000) || finished.count() == 1);
        QCOMPARE(started.count(), 1);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(done.at(0).at(1).toBool(), false);
        QCOMPARE(all.count(), installedAll);
        // Either way, no record is left in the worker's queue.
        QCOMPARE(worker.pendingCount(), 0);
    }

    void notStartedWithoutPhone()
    {
        connected(NO_DEVICE, QString());
        ThreadInstall worker;
        worker.addApp(apkApp(QStringLiteral("com.example.idle"), QStringLiteral("Idle")));
        worker.start(Phone::instance().handle());
        // With no phone attached, start() does not run the thread, and the queued app stays
        // pending.
        QVERIFY(!worker.isRunning());
        QCOMPARE(worker.pendingCount(), 1);
    }

    void uninstallSuccessAndReason()
    {
        const App app = apkApp(QStringLiteral("com.example.remove"), QStringLiteral("Remove"));
        phone->addApp(app.fileName, QStringLiteral("internal"));
        ThreadUninstall worker;
        QSignalSpy shown(&worker, &ThreadUninstall::showApp);
        QSignalSpy removed(&worker, &ThreadUninstall::uninstalled);
        QSignalSpy all(&worker, &ThreadUninstall::uninstalledAll);
        // The installed copy needs packageName, which apkApp leaves empty. The unknown app is not
        // on the phone.
        App installed = app;
        installed.packageName = QStringLiteral("com.example.remove");
        App unknown;
        unknown.appName = QStringLiteral("Unknown");
        unknown.packageName = QStringLiteral("com.example.unknown");
        worker.addApps({installed, unknown});
        worker.start(Phone::instance().handle());
        QVERIFY(all.wait(60000) || all.count() == 1);
        // showApp is emitted once per queued app.
        QCOMPARE(shown.count(), 2);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(0).toBool(), true);
        QCOMPARE(removed.at(0).at(1).toString(), QString());
        QCOMPARE(removed.at(1).at(0).toBool(), false);
        // The failed uninstall of the unknown package reports the phone's reason text.
        QCOMPARE(removed.at(1).at(1).toString(), QStringLiteral("DELETE_FAILED_INTERNAL_ERROR"));
        QVERIFY(!installedPackages(*phone).contains(QStringLiteral("com.example.remove")));
    }

    void uninstallWithoutPhoneIsAFailure()
    {
        // The phone is removed outright for this slot. cleanup then runs on an empty set of
        // phones.
        peers.removePhone(phone);
        phone = nullptr;
        connected(NO_DEVICE, QString());
        ThreadUninstall worker;
        QSignalSpy removed(&worker, &ThreadUninstall::uninstalled);
        QSignalSpy all(&worker, &ThreadUninstall::uninstalledAll);
        App app;
        app.packageName = QStringLiteral("com.example.nophone");
        worker.addApp(app);
        worker.start(Phone::instance().handle());
        QVERIFY(all.wait(60000) || all.count() == 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toBool(), false);
        // With no phone, the uninstall fails with a reason that is not empty, and uninstalledAll
        // is still emitted.
        QVERIFY(!removed.at(0).at(1).toString().isEmpty());
    }
};

LUMBRA_TEST_MAIN(TestThreadInstall)
#include "tst_threadinstall.moc"
