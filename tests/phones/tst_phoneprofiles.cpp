/*
 * Runs the program against simulated phones of each profile. Every test builds a Rig, whose
 * TestPeers starts an adb server and adds a SimPhone of the wanted profile. The test then points
 * the shared Phone singleton at that phone's serial and checks what the simulated phone reports:
 * its state, the services it was asked for, its shell commands and its sync requests. cleanup()
 * puts Phone back to NO_DEVICE after each function, so no row starts with the previous row's
 * serial. ApkBuilder makes the APKs that are added to or installed on the phones. LogRecorder is
 * installed for the whole case so log lines can be checked.
 */
#include "app/paths.h"
#include "device/toolcommands.h"
#include "app/settings.h"
#include "apps/appinfogenprocess.h"
#include "apps/threadapps.h"
#include "apps/threadinstall.h"
#include "apps/threaduninstall.h"
#include "device/busybox.h"
#include "device/installlocationsync.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "device/phoneproperties.h"
#include "device/threadscreenshot.h"
#include "device/toolrunner.h"
#include "support/apkbuilder.h"
#include "support/logrecorder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>
#include <memory>

using lumbra::test::LogRecorder;

// The program against an older phone and a phone of today (Android 13 on
// arm64), each row a fresh adb server and simulated phone of that profile.
class TestPhoneProfiles : public QObject
{
    Q_OBJECT
    ApkBuilder builder;

    // Holds the peers through unique_ptr so a Rig can be returned by value from rig(). phone is
    // what addPhone returned, and it stays nullptr when the server did not start.
    struct Rig
    {
        std::unique_ptr<TestPeers> peers = std::make_unique<TestPeers>();
        SimPhone *phone = nullptr;
    };

    // Adds a phone only after start() succeeded. extra carries command-line options for the
    // simulated phone, such as --model in phoneInformation. On any failure phone is left null, and
    // ready() reports it.
    static Rig rig(const QString &profile, const QStringList &extra = {})
    {
        Rig r;
        TestPeers::Phone wanted;
        wanted.profile = profile;
        wanted.extraArguments = extra;
        if (r.peers->start())
            r.phone = r.peers->addPhone(wanted);
        return r;
    }

    // True only when a phone was added. Otherwise it logs the peers' error, so the failing QVERIFY
    // has a cause beside it.
    static bool ready(Rig &r)
    {
        if (!r.phone)
            qWarning("%s", qPrintable(r.peers->error()));
        return r.phone;
    }

    // Reads the package field of each entry in the phone's "apps" state array. An entry without
    // one contributes an empty string.
    static QStringList installedPackages(SimPhone &sim)
    {
        QStringList packages;
        for (const QJsonValue &v : sim.state().value(QStringLiteral("apps")).toArray())
            packages << v.toObject().value(QStringLiteral("package")).toString();
        return packages;
    }

    // Counts the sync RECV requests the phone received, which are the file pulls. The scan and
    // pull tests use it to tell cached reads from fresh ones.
    static int pulls(SimPhone &sim)
    {
        int count = 0;
        for (const QJsonValue &v : sim.received()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("type")) == QLatin1String("sync") && o.value(QStringLiteral("op")) == QLatin1String("RECV"))
                ++count;
        }
        return count;
    }

    // Builds an APK with version code 1, version name 1.0 and an 8x8 magenta icon. Both fileName
    // and apkFile point at the built file. packageName is left unset, so callers that need it set
    // it themselves.
    App apkApp(const QString &package, const QString &label)
    {
        const QString path = builder.build({package, label, 1, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::magenta)});
        App app;
        app.appName = label;
        app.version = QStringLiteral("1.0");
        app.fileName = path;
        app.apkFile = path;
        return app;
    }

private slots:
    void initTestCase() { LogRecorder::install(); }
    void cleanupTestCase() { LogRecorder::uninstall(); }
    // Disconnects Phone after every test function, whichever row ran.
    void cleanup() { Phone::instance().slotConnectionChanged(NO_DEVICE, QString()); }

    // The tracking reports the phone and busybox is made ready on it: the copy
    // on the memory card for an older phone, a copy built for the phone's
    // processor in its temporary folder for today's, its own toybox when no
    // busybox runs there.
    void connectAndBusyboxRoad_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("abi");
        QTest::addColumn<QString>("busybox");
        QTest::newRow("classic") << "classic" << "" << "/mnt/sdcard/busybox/busybox";
        QTest::newRow("modern arm64") << "modern" << "arm64-v8a" << "/data/local/tmp/busybox";
        QTest::newRow("modern, processor without busybox") << "modern" << "mips64" << "toybox";
    }
    void connectAndBusyboxRoad()
    {
        QFETCH(QString, profile);
        QFETCH(QString, abi);
        QFETCH(QString, busybox);
        // The arm64 row needs the prebuilt busybox from the tools folder, so it is skipped rather
        // than failed when that file is absent.
        if (abi == QLatin1String("arm64-v8a") && !QFile::exists(toolPath(QStringLiteral("busybox-arm64-v8a"))))
            QSKIP("no busybox for arm64 in the tools folder: run scripts/setup");
        Rig r = rig(profile);
        QVERIFY(ready(r));
        if (!abi.isEmpty())
            r.phone->config({{QStringLiteral("getprop"), QJsonObject{{QStringLiteral("ro.product.cpu.abi"), abi}}}});
        // Seeds a path that no row expects, so the compare after connecting proves the connect
        // chose the path itself.
        setBusyboxPath(PhoneHandle{r.phone->serial(), QString()}, QStringLiteral("/system/bin/busybox"));
        Phone &phone = Phone::instance();
        QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
        phone.startConnect();
        // Reported once busybox is ready.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().at(0).value<PhoneStatus>() == DEVICE, 60000);
        QCOMPARE(phone.serialNumber(), r.phone->serial());
        QCOMPARE(busyboxPath(PhoneHandle{r.phone->serial(), QString()}), busybox);
        // The road taken answers a listing on the phone.
        const QString listing = ToolRunner::collect(busyboxCommand(PhoneHandle{r.phone->serial(), QString()}, QStringLiteral("ls -l /system/bin")), 20000);
        QVERIFY2(!listing.contains(QLatin1String("not found")) && !listing.contains(QLatin1String("not executable")),
                 qPrintable(listing));
        if (busybox != QLatin1String("toybox")) {
            // The next connection finds the copy and pushes nothing.
            QVERIFY(r.phone->resetLog());
            phone.slotConnectionChanged(DEVICE, r.phone->serial());
            QCOMPARE(busyboxPath(PhoneHandle{r.phone->serial(), QString()}), busybox);
            QVERIFY(!r.phone->services().contains(QStringLiteral("sync:")));
        }
        phone.stopConnect();
        // stopConnect ended the server; the rig's own stop finds it gone.
    }

    // Model, storage and a screenshot on the phone page.
    void phoneInformation_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("systemTotal");
        QTest::addColumn<bool>("card");
        QTest::newRow("classic") << "classic" << "5.8 G" << true;
        // used + available of /data in 1K blocks: 114927352 KiB.
        QTest::newRow("modern") << "modern" << "109.6 G" << false;
    }
    void phoneInformation()
    {
        QFETCH(QString, profile);
        QFETCH(QString, systemTotal);
        QFETCH(bool, card);
        // The model comes from the simulated phone's own option, and the modelLabel compare checks
        // it.
        Rig r = rig(profile, {QStringLiteral("--model"), QStringLiteral("Pixel 9 Sim")});
        QVERIFY(ready(r));
        // Drops the stored card folder and the cached properties, so the form reads both from this
        // row's phone.
        QSettings().remove(QStringLiteral("sdFolder"));
        PhoneProperties::instance().clear();
        PhoneConnectedForm form;
        QSignalSpy shown(&form, &PhoneConnectedForm::phoneInfoShown);
        QSignalSpy storage(&form, &PhoneConnectedForm::storageShown);
        QSignalSpy picture(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, r.phone->serial());
        // wait() returns false if the signal was emitted before the call, so the spy's count
        // covers an early emission.
        QVERIFY(shown.wait(20000) || shown.count() > 0);
        QCOMPARE(form.findChild<QLabel *>("modelLabel")->text(), QStringLiteral("Pixel 9 Sim"));
        QTRY_VERIFY_WITH_TIMEOUT(storage.count() > 0, 20000);
        QCOMPARE(form.findChild<QLabel *>("systemTotalLabel")->text(), systemTotal);
        const QString cardText = form.findChild<QLabel *>("cardAvailableLabel")->text();
        // The card label shows the no-card message exactly when the row has no card: never for
        // classic, always for modern.
        QCOMPARE(cardText == QStringLiteral("没有检测到SD卡"), !card);
        QTRY_VERIFY_WITH_TIMEOUT(picture.count() > 0, 30000);
        QTRY_COMPARE(form.lastScreenshot().size(), QSize(720, 1280));
        const QImage shot = form.lastScreenshot();
        // The simulated picture: red = x, green = y, blue = x + y (each & 255).
        QCOMPARE(QColor(shot.pixel(10, 20)).rgb(), qRgb(10, 20, 30));
        // Worked values: 300 & 255 = 44, 700 & 255 = 188, 1000 & 255 = 232.
        QCOMPARE(QColor(shot.pixel(300, 700)).rgb(), qRgb(300 & 255, 700 & 255, 1000 & 255));
        // Waits for the screenshot thread to end before the form and its thread go out of scope.
        QTRY_VERIFY(form.screenshotThread().isFinished());
    }

    // A full scan finds the system app and the third-party apps; the second
    // is served from the cache without a pull.
    void scanFindsTheApps_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("abi");
        QTest::newRow("classic") << "classic" << "";
        QTest::newRow("modern, busybox") << "modern" << "arm64-v8a";
        QTest::newRow("modern, toybox") << "modern" << "mips64";
    }
    void scanFindsTheApps()
    {
        QFETCH(QString, profile);
        QFETCH(QString, abi);
        Rig r = rig(profile);
        QVERIFY(ready(r));
        if (!abi.isEmpty())
            r.phone->config({{QStringLiteral("getprop"), QJsonObject{{QStringLiteral("ro.product.cpu.abi"), abi}}}});
        // Gives each row its own packages, for example com.modernarm.browser for arm64-v8a,
        // com.modernmip.bird for mips64 and com.classic.cards for classic.
        const QString tag = profile + abi.left(3);
        struct Entry { QString package, label, location; };
        const QList<Entry> entries = {
            {QStringLiteral("com.%1.browser").arg(tag), QStringLiteral("Browser"), QStringLiteral("system")},
            {QStringLiteral("com.%1.bird").arg(tag), QStringLiteral("愤怒的小鸟"), QStringLiteral("internal")},
            {QStringLiteral("com.%1.cards").arg(tag), QStringLiteral("Card Game"), QStringLiteral("internal")},
        };
        for (const Entry &e : entries) {
            const QString apk = builder.build({e.package, e.label, 2, QStringLiteral("2.0"), ApkBuilder::png(9, 9, Qt::blue)});
            QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
            // addApp answers one entry per installed APK, placed as system or internal as listed.
            QCOMPARE(r.phone->addApp(apk, e.location).size(), 1);
        }
        // Seeds a path no row expects, as in connectAndBusyboxRoad, so the connect below chooses
        // it.
        setBusyboxPath(PhoneHandle{r.phone->serial(), QString()}, QStringLiteral("/system/bin/busybox"));
        Phone::instance().slotConnectionChanged(DEVICE, r.phone->serial());
        if (abi == QLatin1String("mips64"))
            QCOMPARE(busyboxPath(PhoneHandle{r.phone->serial(), QString()}), QStringLiteral("toybox"));
        // Clears the log, so round 0 counts only the scan's own pulls.
        r.phone->resetLog();
        // Round 0 pulls each APK once to read its name and version; round 1 must find all three
        // again from the cache with zero pulls.
        for (int round = 0; round < 2; ++round) {
            ThreadApps scanner;
            QSignalSpy got(&scanner, qOverload<App>(&ThreadApps::gotApp));
            QSignalSpy all(&scanner, &ThreadApps::gotAllApps);
            scanner.start(Phone::instance().handle());
            QVERIFY(all.wait(120000) || all.count() == 1);
            // Lets the thread end before the scanner is destroyed at the end of the round.
            scanner.wait(10000);
            // Keyed by package, so an app reported twice counts once; the size compare then rules
            // out extra apps.
            QMap<QString, App> found;
            for (const auto &args : got) {
                const App app = args.at(0).value<App>();
                found.insert(app.packageName, app);
            }
            QCOMPARE(found.size(), entries.size());
            for (const Entry &e : entries) {
                QVERIFY2(found.contains(e.package), qPrintable(e.package));
                QCOMPARE(found[e.package].appName, e.label);
                QCOMPARE(found[e.package].location, e.location);
                QCOMPARE(found[e.package].version, QStringLiteral("2.0"));
            }
            if (round == 0) {
                QCOMPARE(pulls(*r.phone), entries.size());
                // Today's phone refuses the folder listing: the package manager named the apps.
                const bool askedManager = !r.phone->shellCommands().filter(QStringLiteral("pm list packages -f")).isEmpty();
                QCOMPARE(askedManager, profile == QLatin1String("modern"));
                // Starts round 1 from an empty log, so its pull count must be 0.
                r.phone->resetLog();
            } else {
                QCOMPARE(pulls(*r.phone), 0);
            }
        }
    }

    // The install location, an install, a refused install and an uninstall.
    void installAndUninstall_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("installApk");
        // Two rows per profile: one chooses phone memory, the other the memory card.
        for (const QString &profile : SimPhone::profiles()) {
            QTest::newRow(qPrintable(profile + QStringLiteral(", phone memory"))) << profile << true;
            QTest::newRow(qPrintable(profile + QStringLiteral(", memory card"))) << profile << false;
        }
    }
    void installAndUninstall()
    {
        QFETCH(QString, profile);
        QFETCH(bool, installApk);
        const bool modern = profile == QLatin1String("modern");
        Rig r = rig(profile);
        QVERIFY(ready(r));
        Phone::instance().slotConnectionChanged(DEVICE, r.phone->serial());
        // The phone hears a changed choice, from a worker thread: change it
        // twice so that the wanted one is news whatever the previous test left.
        const InstallLocationSync *sync = InstallLocationSync::attach(Settings::instance());
        Settings::instance()->installApk = !installApk;
        Settings::instance()->saveChangeDo();
        Settings::instance()->installApk = installApk;
        Settings::instance()->saveChangeDo();
        // The phone stores 1 for phone memory and 2 for the memory card.
        QTRY_COMPARE_WITH_TIMEOUT(r.phone->state().value(QStringLiteral("install_location")).toInt(),
                                  installApk ? 1 : 2, 30000);
        // Waits until the sync is no longer sending, so its traffic does not land in the log
        // cleared below.
        QTRY_VERIFY_WITH_TIMEOUT(!sync->isSending(), 30000);

        LogRecorder::clear();
        r.phone->resetLog();
        // For example com.example.modernm or com.example.classicc, one package per row.
        const QString package = QStringLiteral("com.example.%1%2").arg(profile, installApk ? "m" : "c");
        const App app = apkApp(package, QStringLiteral("装上"));
        {
            ThreadInstall worker;
            QSignalSpy done(&worker, &ThreadInstall::installed);
            QSignalSpy all(&worker, &ThreadInstall::installedAll);
            worker.addApp(app);
            worker.start(Phone::instance().handle());
            QVERIFY(all.wait(60000) || all.count() == 1);
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.at(0).at(0).toBool(), true);
            QVERIFY(installedPackages(*r.phone).contains(package));
        }
        // Only the modern profile installs by streaming through abb_exec:package or exec:cmd
        // package.
        const bool streamed = r.phone->services().filter(QRegularExpression(QStringLiteral("^(abb_exec:package|exec:cmd package)"))).size() > 0;
        QCOMPARE(streamed, modern);
        // A phone that knows no memory card option installs at its own choice.
        QCOMPARE(LogRecorder::contains(QStringLiteral("installing at its default location")), modern && !installApk);

        // From here every install on the phone fails with this reason.
        r.phone->config({{QStringLiteral("install_fail"), QStringLiteral("INSTALL_FAILED_OLDER_SDK")}});
        {
            ThreadInstall worker;
            QSignalSpy done(&worker, &ThreadInstall::installed);
            QSignalSpy all(&worker, &ThreadInstall::installedAll);
            // Uses a new package (trailing x), so the failure cannot come from the app installed
            // above.
            worker.addApp(apkApp(package + QStringLiteral("x"), QStringLiteral("不行")));
            worker.start(Phone::instance().handle());
            QVERIFY(all.wait(60000) || all.count() == 1);
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.at(0).at(0).toBool(), false);
            QCOMPARE(done.at(0).at(1).toBool(), false);
        }

        ThreadUninstall remover;
        QSignalSpy removed(&remover, &ThreadUninstall::uninstalled);
        QSignalSpy removedAll(&remover, &ThreadUninstall::uninstalledAll);
        App installed = app;
        installed.packageName = package;
        App unknown = app;
        unknown.appName = QStringLiteral("Unknown");
        unknown.packageName = QStringLiteral("com.example.unknown");
        // Reports follow the order of addApps: the installed app succeeds, and the unknown package
        // fails with the phone's error text.
        remover.addApps({installed, unknown});
        remover.start(Phone::instance().handle());
        QVERIFY(removedAll.wait(60000) || removedAll.count() == 1);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(0).toBool(), true);
        QCOMPARE(removed.at(1).at(0).toBool(), false);
        QCOMPARE(removed.at(1).at(1).toString(), QStringLiteral("DELETE_FAILED_INTERNAL_ERROR"));
        QVERIFY(!installedPackages(*r.phone).contains(package));
    }

    // A pull takes no more than the listing promised, and nothing without a size.
    void pullKeepsToTheListedSize_data()
    {
        QTest::addColumn<QString>("listedSize");
        QTest::addColumn<int>("pulls");
        // Empty means the real APK size is listed; "100" lists less than the phone sends; "?"
        // leaves the size empty.
        QTest::newRow("as listed") << "" << 1;
        QTest::newRow("phone sends more than it listed") << "100" << 1;
        QTest::newRow("no size in the listing") << "?" << 0;
    }
    void pullKeepsToTheListedSize()
    {
        QFETCH(QString, listedSize);
        QFETCH(int, pulls);
        Rig r = rig(QStringLiteral("classic"));
        QVERIFY(ready(r));
        Phone::instance().slotConnectionChanged(DEVICE, r.phone->serial());
        const App source = apkApp(QStringLiteral("com.example.pulled"), QStringLiteral("Pulled"));
        const QJsonArray added = r.phone->addApp(source.fileName, QStringLiteral("internal"));
        QCOMPARE(added.size(), 1);
        App listed;
        listed.apkFile = added.at(0).toObject().value(QStringLiteral("path")).toString();
        listed.fileName = QStringLiteral("com.example.pulled-1.apk");
        listed.packageName = QStringLiteral("com.example.pulled");
        // Empty listedSize gives the built file's byte count, "?" gives an empty size, and any
        // other value is used as given.
        listed.size = listedSize.isEmpty() ? QString::number(QFileInfo(source.fileName).size())
                                           : listedSize == QLatin1String("?") ? QString() : listedSize;
        r.phone->resetLog();
        AppInfoGenProcess reader(PhoneHandle{r.phone->serial(), QString()});
        QSignalSpy done(&reader, &AppInfoGenProcess::gotApp);
        reader.start(listed);
        QVERIFY(done.wait(60000));
        // Only the listing that matches the file reads successfully. With "100" the pull happens
        // (pulls 1) but ok is false; with "?" nothing is pulled.
        QCOMPARE(reader.ok, listedSize.isEmpty());
        QCOMPARE(TestPhoneProfiles::pulls(*r.phone), pulls);
        if (!reader.ok)
            QVERIFY(!QFile::exists(reader.pulledFile()));
        QFile::remove(reader.pulledFile());
    }

    // Records still queued when the worker is stopped are reported as not
    // installed before installedAll(), so none is left for a later start.
    void stopReportsDroppedRecords()
    {
        Rig r = rig(QStringLiteral("classic"));
        QVERIFY(ready(r));
        Phone::instance().slotConnectionChanged(DEVICE, r.phone->serial());
        // Each install takes 3 s, so stop() lands while the first of three is still running.
        r.phone->config({{QStringLiteral("install_delay_ms"), 3000}});
        ThreadInstall worker;
        QStringList events;
        // Direct connections record events in the worker's own order, without waiting for this
        // thread's event loop.
        connect(&worker, &ThreadInstall::installed, this,
                [&](bool ok, bool, App app) { events << app.appName + (ok ? "+" : "-"); }, Qt::DirectConnection);
        connect(&worker, &ThreadInstall::installedAll, this, [&] { events << QStringLiteral("all"); }, Qt::DirectConnection);
        // prvInstall fires when an install begins, so stop() is called only after the worker is
        // busy.
        QSignalSpy started(&worker, &ThreadInstall::prvInstall);
        worker.addApps({apkApp(QStringLiteral("com.example.s1"), QStringLiteral("one")),
                        apkApp(QStringLiteral("com.example.s2"), QStringLiteral("two")),
                        apkApp(QStringLiteral("com.example.s3"), QStringLiteral("three"))});
        worker.start(Phone::instance().handle());
        QVERIFY(started.wait(20000));
        worker.stop();
        QVERIFY(worker.wait(20000));
        // All three are reported as not installed, the running one included, and installedAll
        // comes last.
        QCOMPARE(events, (QStringList{"one-", "two-", "three-", "all"}));
        QCOMPARE(worker.pendingCount(), 0);
    }
};

LUMBRA_TEST_MAIN(TestPhoneProfiles)
#include "tst_phoneprofiles.moc"
