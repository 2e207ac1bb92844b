#include "apps/threadapps.h"
#include "device/phone.h"
#include "device/threadscreenshot.h"
#include "support/apkbuilder.h"
#include "support/adbserver.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>

// The phone fails in the middle of an answer: it closes the service, drops
// the whole connection or stops sending, after any number of bytes. Each read
// must end with a reason, give back what it held and leave the next try to
// work as if nothing had happened.
class TestPeerFaults : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    SimPhone *m_phone = nullptr;
    ApkBuilder m_builder;

    // One scan of the phone's apps: the packages reported, and whether its end
    // was reported exactly once.
    QStringList scan(bool *endedOnce)
    {
        ThreadApps scanner;
        QSignalSpy got(&scanner, qOverload<App>(&ThreadApps::gotApp));
        QSignalSpy all(&scanner, &ThreadApps::gotAllApps);
        scanner.start(Phone::instance().handle());
        all.wait(120000);
        scanner.wait(10000);
        // Whatever the ended thread still sent is posted by now: deliver it.
        QCoreApplication::processEvents();
        *endedOnce = all.count() == 1 && scanner.isFinished();
        QStringList packages;
        for (const auto &args : got)
            packages << args.at(0).value<App>().packageName;
        return packages;
    }


    static int openFiles()
    {
        return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    }

    // One screenshot run; the image size on success, an invalid size and the
    // reason on failure.
    QSize screenshot(QString *reason)
    {
        ThreadScreenshot thread;
        thread.setPhone(PhoneHandle{m_phone->serial(), QString()});
        thread.setCollectLimit(1500);
        QSignalSpy got(&thread, &ThreadScreenshot::gotScreenshot);
        QSignalSpy failed(&thread, &ThreadScreenshot::failed);
        thread.start();
        if (!QTest::qWaitFor([&] { return got.count() + failed.count() > 0; }, 20000))
            return QSize(-2, -2);
        thread.wait(5000);
        if (got.count() + failed.count() != 1)
            return QSize(-3, -3);
        if (!failed.isEmpty()) {
            *reason = failed.at(0).at(0).toString();
            return QSize();
        }
        return QSize(got.at(0).at(1).toInt(), got.at(0).at(2).toInt());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
        m_phone = m_peers.addPhone();
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
        m_phone->config({{"framebuffer", QJsonObject{{"width", 64}, {"height", 48}, {"format", "RGBA8888"}}}});
        QString reason;
        QCOMPARE(screenshot(&reason), QSize(64, 48));
        m_phone->config({{"system_busybox", true}});
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
    }

    void cleanupTestCase() { m_peers.stop(); }

    void framebufferCut_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("at");
        // Header (52 bytes) and pixels (64 x 48 x 4 = 12288 bytes): nothing
        // at all, inside the first word, at word edges, the header's end, one
        // pixel byte, a packet edge of the phone's link, mid-frame, one short.
        const int offsets[] = {0, 1, 3, 4, 20, 51, 52, 53, 4096, 6000, 12287 + 52};
        for (const char *mode : {"cut", "drop", "stall"}) {
            for (int at : offsets)
                QTest::addRow("%s at %d", mode, at) << QString::fromLatin1(mode) << at;
        }
    }

    void framebufferCut()
    {
        QFETCH(QString, mode);
        QFETCH(int, at);
        QVERIFY(m_phone->waitAttached());
        const int filesBefore = openFiles();
        m_phone->resetLog();
        m_phone->config({{"fault", QJsonObject{{"service", "framebuffer:"}, {"at", at}, {"mode", mode}}}});
        QString reason;
        const QSize broken = screenshot(&reason);
        QVERIFY2(!broken.isValid(), qPrintable(QStringLiteral("a cut frame gave a picture")));
        QVERIFY2(broken != QSize(-2, -2) && broken != QSize(-3, -3), "the read did not end with one report");
        QVERIFY2(!reason.isEmpty(), "no reason given");
        QVERIFY2(m_phone->faultStruck(), "the phone did not apply the fault");

        // The phone comes back after a dropped connection; then the next try works.
        QVERIFY(m_phone->waitAttached());
        QString again;
        QCOMPARE(screenshot(&again), QSize(64, 48));
        QTRY_VERIFY2_WITH_TIMEOUT(openFiles() <= filesBefore,
                                  qPrintable(QStringLiteral("%1 files open, %2 before").arg(openFiles()).arg(filesBefore)),
                                  5000);
    }

    void pullCut_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("at");
        // The sync answers of one pull: the file's status (16 bytes), then
        // data chunks with their 8-byte heads, then the end.
        const int offsets[] = {0, 3, 16, 20, 24, 200, 900};
        for (const char *mode : {"cut", "drop"}) {
            for (int at : offsets)
                QTest::addRow("%s at %d", mode, at) << QString::fromLatin1(mode) << at;
        }
    }

    // An APK pulled for reading is cut off: the scan ends, reports nothing
    // half-read, caches nothing, and the next scan reads the app.
    void pullCut()
    {
        QFETCH(QString, mode);
        QFETCH(int, at);
        QVERIFY(m_phone->waitAttached());
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        const QString package = QStringLiteral("com.example.cut.%1%2").arg(mode).arg(at);
        const QString apk = m_builder.build({package, QStringLiteral("Cut"), 1, QStringLiteral("1.0"),
                                             ApkBuilder::png(8, 8, Qt::red)});
        QVERIFY2(!apk.isEmpty(), qPrintable(m_builder.error()));
        QCOMPARE(m_phone->addApp(apk, QStringLiteral("internal")).size(), 1);
        m_phone->resetLog();
        m_phone->config({{"fault", QJsonObject{{"service", "sync:"}, {"at", at}, {"mode", mode}}}});
        bool endedOnce = false;
        const QStringList broken = scan(&endedOnce);
        QVERIFY2(m_phone->faultStruck(), "the phone did not apply the fault");
        QVERIFY2(endedOnce, "the scan's end was not reported exactly once");
        QVERIFY2(!broken.contains(package), "a cut APK was reported");

        m_phone->config({{"fault", QJsonObject()}});
        QVERIFY(m_phone->waitAttached());
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        const QStringList again = scan(&endedOnce);
        QVERIFY(endedOnce);
        QVERIFY2(again.contains(package), qPrintable(again.join(QLatin1Char(' '))));
        QCOMPARE(again.count(package), 1);
    }
};

LUMBRA_TEST_MAIN(TestPeerFaults)
#include "tst_peerfaults.moc"
