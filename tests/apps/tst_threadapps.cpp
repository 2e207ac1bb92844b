/*
 * Drives ThreadApps, the scan of a phone's installed APKs, against the adb server started by
 * TestPeers and a SimPhone. initTestCase builds four APKs, places them in four storage locations
 * and reports the phone as connected. The slots run in the order they are declared and build on
 * one another: the first scan fills the AppSettings cache, and later slots check cache hits, stale
 * dates, store version lookups, leftover pulls, stopping, unreadable files and, last, an unplugged
 * phone. runScan gathers the scanner's signals through QSignalSpy, and pulls counts the file
 * transfers in the phone's log to show how many APKs were fetched.
 */
#include "app/paths.h"
#include "apps/appinfogenprocess.h"
#include "apps/appsettings.h"
#include "apps/threadapps.h"
#include "device/phone.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/peakmemory.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

// The folder scan against the real adb server and the simulated phone.
class TestThreadApps : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    TestPeers peers;
    // Set once in initTestCase and used by every slot. noPhoneEndsSilently unplugs it, so that
    // slot must stay last.
    SimPhone *phone = nullptr;
    QMap<QString, QByteArray> packedIcons; // package -> icon bytes in its APK

    // Builds an APK with version "3.0 rc" and a small icon of the given colour. It records the
    // icon bytes packed in the APK for later comparison, and checks that the phone added exactly
    // one entry at the given location.
    void preload(const QString &package, const QString &label, const QString &location, const QColor &colour)
    {
        const QString apk = builder.build({package, label, 3, QStringLiteral("3.0 rc"), ApkBuilder::png(9, 9, colour)});
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
        packedIcons[package] = builder.packedEntry(apk, QStringLiteral("res/drawable/icon.png"));
        QCOMPARE(phone->addApp(apk, location).size(), 1);
    }

    // maximum keeps -1 when no maximum signal came. complete tells whether gotAllApps was seen.
    struct Scan
    {
        QList<App> apps;
        int maximum = -1;
        bool complete = false;
    };

    Scan runScan()
    {
        Scan result;
        ThreadApps scanner;
        // qOverload selects the gotApp overload that carries an App.
        QSignalSpy got(&scanner, qOverload<App>(&ThreadApps::gotApp));
        QSignalSpy max(&scanner, &ThreadApps::maximum);
        QSignalSpy all(&scanner, &ThreadApps::gotAllApps);
        scanner.start(Phone::instance().handle());
        // QSignalSpy::wait waits for a new emission only, so count() == 1 covers a gotAllApps that
        // arrived before the wait began. The limit is 120 s.
        result.complete = all.wait(120000) || all.count() == 1;
        // Joins the scan thread so that the spies are complete and the ThreadApps on the stack is
        // not destroyed while it runs.
        scanner.wait(10000);
        for (const auto &args : got)
            result.apps << args.at(0).value<App>();
        if (!max.isEmpty())
            result.maximum = max.at(0).at(0).toInt();
        return result;
    }

    // Counts sync RECV requests, the adb file pulls, in the phone's request log since the last
    // resetLog.
    int pulls()
    {
        int count = 0;
        for (const QJsonValue &v : phone->received()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("type")) == QLatin1String("sync") && o.value(QStringLiteral("op")) == QLatin1String("RECV"))
                ++count;
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(peers.start(), qPrintable(peers.error()));
        phone = peers.addPhone();
        QVERIFY2(phone, qPrintable(peers.error()));
        phone->config({{QStringLiteral("system_busybox"), true}, {QStringLiteral("ls_colour"), true},
                       {QStringLiteral("sd_folder"), QStringLiteral("/mnt/sd-ext")}});
        // The app's sdFolder setting must name the same folder as the phone's sd_folder.
        QSettings().setValue(QStringLiteral("sdFolder"), QStringLiteral("/mnt/sd-ext"));
        preload(QStringLiteral("com.example.browser"), QStringLiteral("Web Browser"), QStringLiteral("system"), Qt::red);
        preload(QStringLiteral("com.example.bird"), QStringLiteral("愤怒的小鸟"), QStringLiteral("internal"), Qt::green);
        preload(QStringLiteral("com.example.cards"), QStringLiteral("Card Game"), QStringLiteral("asec"), Qt::blue);
        preload(QStringLiteral("com.example.ext"), QStringLiteral("Ext Tool"), QStringLiteral("sd-ext"), Qt::cyan);
        // Reports the phone as attached, as the device tracking would, so
        // Phone::instance().handle() points at it.
        Phone::instance().slotConnectionChanged(DEVICE, phone->serial());
    }

    void cleanupTestCase() { peers.stop(); }

    void firstScanPullsAndReadsEveryApk()
    {
        // Clears the phone log so that pulls() counts only this scan.
        phone->resetLog();
        const Scan scan = runScan();
        QVERIFY(scan.complete);
        // maximum is the number of APKs found before any is read, here the four preloaded ones.
        QCOMPARE(scan.maximum, 4);
        QCOMPARE(scan.apps.size(), 4);
        QMap<QString, App> byPackage;
        for (const App &app : scan.apps)
            byPackage.insert(app.packageName, app);
        // QMap keys come out sorted, so the expected list is in alphabetical order.
        QCOMPARE(byPackage.keys(), (QStringList{"com.example.bird", "com.example.browser", "com.example.cards", "com.example.ext"}));
        QCOMPARE(byPackage["com.example.browser"].location, QStringLiteral("system"));
        QCOMPARE(byPackage["com.example.bird"].location, QStringLiteral("internal"));
        QCOMPARE(byPackage["com.example.cards"].location, QStringLiteral("sdcard"));
        QCOMPARE(byPackage["com.example.ext"].location, QStringLiteral("sd-ext"));
        QCOMPARE(byPackage["com.example.bird"].appName, QStringLiteral("愤怒的小鸟"));
        QCOMPARE(byPackage["com.example.browser"].appName, QStringLiteral("Web Browser"));
        QCOMPARE(byPackage["com.example.bird"].version, QStringLiteral("3.0 rc"));
        QCOMPARE(byPackage["com.example.bird"].apkFile, QStringLiteral("/data/app/com.example.bird-1.apk"));
        // fileName is the base name from the listing, here the asec form, not the package name.
        QCOMPARE(byPackage["com.example.cards"].fileName, QStringLiteral("com.example.cards-1-pkg.apk"));
        for (const App &app : scan.apps) {
            QCOMPARE(app.icon, packedIcons.value(app.packageName));
            // QChar(27) is ESC, the start of the colour codes in the listing. None may be left in
            // a path.
            QVERIFY2(!app.apkFile.contains(QChar(27)), qPrintable(app.apkFile));
        }
        // The first scan pulls each of the four APKs once.
        QCOMPARE(pulls(), 4);
        // Pulled copies live only in the private work folder and are gone after the read.
        QVERIFY(QDir(dataFilePath(QStringLiteral("pull/"))).entryList(QDir::Files).isEmpty());

        // The scan leaves its results in AppSettings: the label by package, and the package by
        // listed file name.
        AppSettings &cache = AppSettings::instance();
        QCOMPARE(cache.appName(QStringLiteral("com.example.ext")), QStringLiteral("Ext Tool"));
        QCOMPARE(cache.packageForFile(QStringLiteral("com.example.bird-1.apk"), QString()), QStringLiteral("com.example.bird"));
    }

    void secondScanIsServedFromTheCache()
    {
        phone->resetLog();
        const Scan scan = runScan();
        QVERIFY(scan.complete);
        QCOMPARE(scan.apps.size(), 4);
        // Nothing is pulled, yet every icon still matches the one packed in its APK, so icons and
        // names come from the cache.
        QCOMPARE(pulls(), 0);
        for (const App &app : scan.apps) {
            QCOMPARE(app.icon, packedIcons.value(app.packageName));
            QVERIFY(!app.appName.isEmpty());
        }
    }

    void newDateIsReadAgain()
    {
        // Same package, new APK file stamp: the entry is stale.
        const QString path = QStringLiteral("/data/app/com.example.bird-1.apk");
        const QByteArray bytes = phone->file(path);
        // The read shows that the APK file is present on the phone. The bytes are not used
        // further.
        QVERIFY(!bytes.isNull());
        QSettings().setValue(QStringLiteral("apps/com.example.bird/date"), QStringLiteral("Jan0100:00"));
        phone->resetLog();
        const Scan scan = runScan();
        QVERIFY(scan.complete);
        QCOMPARE(scan.apps.size(), 4);
        QCOMPARE(pulls(), 1);
    }

    void storeLookupForFlaggedEntries()
    {
        // A one-page store on loopback; the lookup is off until its address is set.
        QTcpServer store;
        // Listens on a free loopback port. The port is read back later for the store address.
        QVERIFY(store.listen(QHostAddress::LocalHost));
        QStringList asked;
        connect(&store, &QTcpServer::newConnection, &store, [&] {
            QTcpSocket *socket = store.nextPendingConnection();
            // A loaded machine may hand the request over in pieces: answer once it is whole.
            connect(socket, &QTcpSocket::readyRead, socket, [&asked, socket] {
                // Request pieces are joined in a socket property until the blank line that ends
                // the header arrives.
                QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                socket->setProperty("request", request);
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->setProperty("request", QByteArray());
                // Records the path, the second space-separated token of the request line.
                asked << QString::fromLatin1(request.split(' ').value(1));
                // The client closes once it has the announced length: a close from
                // this side could race the answer, and the client would ask again.
                const QByteArray page("<div>Current Version:</div> 9.9 <div>");
                socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                              + QByteArray::number(page.size()) + "\r\n\r\n" + page);
            });
        });
        // Flags com.example.bird for a store lookup. Only flagged entries are asked about.
        QSettings().setValue(QStringLiteral("apps/com.example.bird/CyrketVerKey"), true);

        Scan scan = runScan();
        QVERIFY(scan.complete);
        // Without storeDetailsUrl no request is made, and newVersion stays empty for every app.
        QVERIFY(asked.isEmpty());
        for (const App &app : scan.apps)
            QVERIFY(app.newVersion.isEmpty());

        // The package name is appended to this prefix, so the request path becomes
        // /store/details?id=com.example.bird.
        QSettings().setValue(QStringLiteral("storeDetailsUrl"),
                             QStringLiteral("http://127.0.0.1:%1/store/details?id=").arg(store.serverPort()));
        scan = runScan();
        QVERIFY(scan.complete);
        QCOMPARE(asked, QStringList{QStringLiteral("/store/details?id=com.example.bird")});
        for (const App &app : scan.apps)
            QCOMPARE(app.newVersion, app.packageName == QLatin1String("com.example.bird") ? QStringLiteral("9.9") : QString());
        // Removed so that later slots make no store lookups.
        QSettings().remove(QStringLiteral("storeDetailsUrl"));
    }

    // A store answer of hundreds of MB from the market is cut off while it
    // arrives: the scan ends with every app, the memory stays bounded.
    void storeLookupFloodCutOff()
    {
        MarketSim market;
        QVERIFY(market.isRunning());
        const int repeat = 512 * 1024; // 1 KB each: 512 MB in all
        // Each request gets the 1 KB body repeated 512 Ki times, with no Content-Length, so the
        // client cannot tell from the header how much is coming.
        QVERIFY(market.configure({{"replies", QJsonObject{{"GET /store/details",
                                                           QJsonObject{{"body", QString(1024, QLatin1Char('x'))},
                                                                       {"content_type", "text/html"},
                                                                       {"repeat", repeat},
                                                                       {"announce_length", false}}}}}}));
        // The store is asked about apps known from an earlier scan.
        QVERIFY(runScan().complete);
        QSettings().setValue(QStringLiteral("apps/com.example.bird/CyrketVerKey"), true);
        QSettings().setValue(QStringLiteral("storeDetailsUrl"), market.url() + QStringLiteral("store/details?id="));
        const qint64 peakBefore = lumbra::test::peakMemoryBytes();
        const Scan scan = runScan();
        // Removed right after the scan so that a failing check below does not leave the lookup on
        // for later slots.
        QSettings().remove(QStringLiteral("storeDetailsUrl"));
        QVERIFY(scan.complete);
        QCOMPARE(scan.apps.size(), 4);
        for (const App &app : scan.apps)
            QVERIFY(app.newVersion.isEmpty());
        // A single request shows that the cut-off answer was not retried.
        QCOMPARE(market.requests(QStringLiteral("/store/details")).size(), 1);
        const qint64 grown = lumbra::test::peakMemoryBytes() - peakBefore;
        // The peak may grow by less than 128 MB while the flood would be 512 MB.
        QVERIFY2(grown < 128LL * 1024 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 bytes").arg(grown)));
        // The market was left talking: far from all of the flood was taken.
        QJsonArray floods;
        // Polls the simulator for up to 20 s until it reports the one flood it served.
        QTRY_VERIFY_WITH_TIMEOUT((floods = QJsonDocument::fromJson(market.request("GET", QStringLiteral("/__sim/floods")))
                                               .array()).size() == 1, 20000);
        // Less than half of the 512 MB was sent before the client stopped reading.
        QVERIFY(floods.at(0).toObject().value("sent").toDouble() < repeat * 1024.0 / 2);
    }

    void leftoverPullIsReadWithoutPull()
    {
        // A copy left by an interrupted run, with the listed size, is read as it is.
        const QString phonePath = QStringLiteral("/data/app/com.example.bird-1.apk");
        const QByteArray bytes = phone->file(phonePath);
        QVERIFY(!bytes.isNull());
        // pullPath maps a phone path to the local file where the scan would pull it.
        QFile leftover(AppInfoGenProcess::pullPath(phonePath));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write(bytes);
        leftover.close();
        // Clearing the whole apps cache makes every APK due again. The bird APK is served by the
        // leftover copy, so only three are pulled.
        QSettings().remove(QStringLiteral("apps"));
        phone->resetLog();
        const Scan scan = runScan();
        QVERIFY(scan.complete);
        QCOMPARE(scan.apps.size(), 4);
        QCOMPARE(pulls(), 3);
        // The leftover copy is deleted once it has been read.
        QVERIFY(!leftover.exists());
    }

    void stoppedScanReportsNoMore()
    {
        // With the cache empty every APK must be read, so the scan has reading work to interrupt.
        QSettings().remove(QStringLiteral("apps"));
        ThreadApps scanner;
        QSignalSpy all(&scanner, &ThreadApps::gotAllApps);
        QSignalSpy got(&scanner, qOverload<App>(&ThreadApps::gotApp));
        QSignalSpy finished(&scanner, &QThread::finished);
        // Stopped as the first reader gets its record, from the scan's own thread.
        connect(&scanner, &ThreadApps::progressValue, &scanner, [&scanner] { scanner.stop(); }, Qt::DirectConnection);
        scanner.start(Phone::instance().handle());
        // A stopped scan emits no gotAllApps, so the thread's finished signal marks its end.
        QVERIFY(finished.wait(60000) || finished.count() == 1);
        QCOMPARE(all.count(), 0);
        QCOMPARE(got.count(), 0);
    }

    void unreadableApkIsNotReported()
    {
        // 3000 bytes of 'j' make a file with an .apk name that is not a valid archive.
        QVERIFY(phone->putFile(QStringLiteral("/data/app/com.example.junk-1.apk"), QByteArray(3000, 'j')));
        const Scan scan = runScan();
        QVERIFY(scan.complete);
        // maximum counts the junk file, but only the four readable APKs are reported.
        QCOMPARE(scan.maximum, 5);
        QCOMPARE(scan.apps.size(), 4);
        for (const App &app : scan.apps)
            QVERIFY(app.fileName != QLatin1String("com.example.junk-1.apk"));
        QSettings store;
        // The unreadable file leaves no icon entry in the cache under its file name.
        QVERIFY(!store.contains(QStringLiteral("apps/com.example.junk-1.apk/icon")));
    }

    void noPhoneEndsSilently()
    {
        QVERIFY(phone->unplug());
        QVERIFY(phone->waitDetached());
        // Tells Phone that no device is attached, as the tracking would after the unplug.
        Phone::instance().slotConnectionChanged(NO_DEVICE, QString());
        ThreadApps scanner;
        QSignalSpy all(&scanner, &ThreadApps::gotAllApps);
        QSignalSpy max(&scanner, &ThreadApps::maximum);
        QSignalSpy finished(&scanner, &QThread::finished);
        scanner.start(Phone::instance().handle());
        QVERIFY(finished.wait(20000) || finished.count() == 1);
        QCOMPARE(all.count(), 0);
        // With no phone, the scan emits neither a count nor gotAllApps. It only finishes.
        QCOMPARE(max.count(), 0);
    }
};

LUMBRA_TEST_MAIN(TestThreadApps)
#include "tst_threadapps.moc"
