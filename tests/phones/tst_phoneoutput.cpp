/*
 * Checks the pure text functions behind phone handling, with no device connected. These cover app
 * listing lines from busybox and toybox ls, package paths from package-manager output, the
 * batching of ls commands, the busybox probe and the choice of binary per ABI, the
 * install-location command, and the limits on pulling an APK. Each slot feeds fixed strings or
 * numbers straight into a static function and checks the returned value or the filled fields. Rows
 * cover both older and current phone output, and lines that must be rejected.
 */
#include "app/paths.h"
#include "device/toolcommands.h"
#include "apps/appinfogenprocess.h"
#include "apps/applisting.h"
#include "device/busybox.h"
#include "device/installlocation.h"
#include "support/testmain.h"

#include <QFile>

// How the program reads the answers of older and of today's phones, without a phone.
class TestPhoneOutput : public QObject
{
    Q_OBJECT

private slots:
    // The date is kept as its fields joined with no space. Busybox "Dec 13 05:07" becomes
    // "Dec1305:07" and toybox "2026-12-13 05:07" becomes "2026-12-1305:07". A line with only eight
    // fields is rejected.
    void listingLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("entry");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("apkFile");
        QTest::newRow("busybox") << "-rw-r--r--    1 system   system      1232 Dec 13 05:07 /data/app/a-1.apk"
                                 << true << "1232" << "Dec1305:07" << "/data/app/a-1.apk";
        QTest::newRow("toybox") << "-rw-r--r-- 1 system system 1232 2026-12-13 05:07 /data/app/a-1.apk"
                                << true << "1232" << "2026-12-1305:07" << "/data/app/a-1.apk";
        QTest::newRow("toybox error") << "ls: /data/app/*.apk: No such file or directory" << false << "" << "" << "";
        QTest::newRow("refused") << "ls: /data/app: Permission denied" << false << "" << "" << "";
        QTest::newRow("eight fields, no date") << "-rw-r--r-- 1 system system 1232 Dec13 05:07 /data/app/a-1.apk"
                                               << false << "" << "" << "";
    }
    void listingLines()
    {
        QFETCH(QString, line);
        const ListingSource source{QString(), QString(), QStringLiteral("/data/app/"), QStringLiteral("internal"), false};
        App app;
        // Rejected lines must leave size, date and apkFile empty.
        QTEST(AppListing::parseLine(line, source, app), "entry");
        QTEST(app.size, "size");
        QTEST(app.date, "date");
        QTEST(app.apkFile, "apkFile");
    }

    void packageManagerPaths()
    {
        // Only the first two lines survive. Lines carrying ";", "$(" or "..", a line with no path,
        // and the stray error line are all dropped. The first path itself contains "=", so the
        // package name must be split off at the last "=". The \r of the CRLF line must not end up
        // in the result.
        const QString output = QStringLiteral(
            "package:/data/app/~~R4Oke==/com.example.bird-A-dq==/base.apk=com.example.bird\n"
            "package:/system/app/Browser/Browser.apk=com.android.browser\r\n"
            "package:/data/app/x.apk=com.a;reboot\n"
            "package:/data/app/$(reboot).apk=com.b\n"
            "package:/data/app/../../x.apk=com.c\n"
            "package:com.example.nopath\n"
            "Unknown option -f\n");
        const QList<AppListing::PackagePath> paths = AppListing::packagePaths(output);
        QCOMPARE(paths.size(), 2);
        QCOMPARE(paths.at(0).path, QStringLiteral("/data/app/~~R4Oke==/com.example.bird-A-dq==/base.apk"));
        QCOMPARE(paths.at(0).packageName, QStringLiteral("com.example.bird"));
        QCOMPARE(paths.at(1).path, QStringLiteral("/system/app/Browser/Browser.apk"));

        // The folder decides the location: /data/app is internal, /system and /product are system,
        // and /mnt/asec is sdcard.
        const ListingSource data = AppListing::sourceForPath(paths.at(0).path);
        QCOMPARE(data.location, QStringLiteral("internal"));
        App app;
        QVERIFY(AppListing::parseLine(QStringLiteral("-rw-r--r-- 1 system system 9 2026-01-02 03:04 ") + paths.at(0).path,
                                      data, app));
        QCOMPARE(app.apkFile, paths.at(0).path);
        // Even for a nested base.apk, fileName holds no folder part.
        QVERIFY(!app.fileName.contains(QLatin1Char('/')));
        QCOMPARE(AppListing::sourceForPath(paths.at(1).path).location, QStringLiteral("system"));
        QCOMPARE(AppListing::sourceForPath(QStringLiteral("/product/app/X/X.apk")).location, QStringLiteral("system"));
        QCOMPARE(AppListing::sourceForPath(QStringLiteral("/mnt/asec/a-1/pkg.apk")).location, QStringLiteral("sdcard"));
    }

    // 200 paths of about 70 characters each come to roughly 14,000 characters. So the list must be
    // split into several quoted ls -l commands of at most 3000 characters each. Every path must
    // appear exactly once across them, and an empty list gives no commands.
    void listingCommandsStayShort()
    {
        QStringList paths;
        for (int i = 0; i < 200; ++i)
            paths << QStringLiteral("/data/app/~~abcdefghijklmnop==/com.example.app%1-qrstuvwxyz==/base.apk").arg(i);
        const QStringList commands = AppListing::listingCommands(paths);
        QVERIFY(commands.size() > 1);
        int named = 0;
        for (const QString &command : commands) {
            QVERIFY(command.startsWith(QLatin1String("ls -l '")));
            QVERIFY(command.size() <= 3000);
            named += int(command.count(QLatin1String("/base.apk'")));
        }
        QCOMPARE(named, 200);
        QVERIFY(AppListing::listingCommands({}).isEmpty());
    }

    // Only output showing the BusyBox banner counts as an answer. A "not found" message still
    // fails even when the old shell exits with status 0. Statuses 126 and 127, status 1 with no
    // output, and -1 for adb not ending all fail too.
    void busyboxProbe_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("answered");
        QTest::newRow("banner") << "BusyBox v1.35.0 multi-call binary.\n" << 0 << true;
        QTest::newRow("old shell, not found") << "/system/bin/sh: busybox: not found\n" << 0 << false;
        QTest::newRow("new shell, not found") << "/system/bin/sh: busybox: inaccessible or not found\n" << 127 << false;
        QTest::newRow("other processor") << "/system/bin/sh: /data/local/tmp/busybox: not executable: 64-bit ELF file\n"
                                         << 126 << false;
        QTest::newRow("no execute rights") << "/system/bin/sh: /sdcard/busybox/busybox: can't execute: Permission denied\n"
                                           << 126 << false;
        QTest::newRow("status alone") << "" << 1 << false;
        QTest::newRow("adb did not end") << "" << -1 << false;
    }
    void busyboxProbe()
    {
        QFETCH(QString, output);
        QFETCH(int, exitCode);
        QTEST(busyboxAnswered(output, exitCode), "answered");
    }

    // The ABI-specific binary is expected only when its file exists. An unknown or empty ABI, or a
    // path-like value from the phone, falls back to the plain busybox in the tools folder.
    void busyboxForTheProcessor()
    {
        const QString arm = toolPath(QStringLiteral("busybox-arm64-v8a"));
        if (QFile::exists(arm))
            QCOMPARE(busyboxForAbi(QStringLiteral("arm64-v8a")), arm);
        QCOMPARE(busyboxForAbi(QStringLiteral("mips64")), toolPath(QStringLiteral("busybox")));
        QCOMPARE(busyboxForAbi(QString()), toolPath(QStringLiteral("busybox")));
        // A value from the phone never walks out of the tools folder.
        QCOMPARE(busyboxForAbi(QStringLiteral("../../bin/sh")), toolPath(QStringLiteral("busybox")));
    }

    void installLocation()
    {
        const PhoneHandle phone{QStringLiteral("emulator-5554"), QString()};
        // The final flag chooses between the two spellings of the pm subcommand. refused() detects
        // both forms of the unknown-command message, and empty output is not a refusal.
        QCOMPARE(InstallLocation::command(phone, 1, false).arguments,
                 (QStringList{"-s", "emulator-5554", "shell", "pm", "setInstallLocation", "1"}));
        QCOMPARE(InstallLocation::command(phone, 2, true).arguments,
                 (QStringList{"-s", "emulator-5554", "shell", "pm", "set-install-location", "2"}));
        QVERIFY(!InstallLocation::refused(QString()));
        QVERIFY(InstallLocation::refused(QStringLiteral("Unknown command: setInstallLocation\n")));
        QVERIFY(InstallLocation::refused(QStringLiteral("Error: unknown command 'setInstallLocation'\n")));
    }

    // The size must be a plain non-negative decimal. It must fit below the free space with more
    // than 10 MiB to spare: 1 GiB minus 10 MiB is refused when 1 GiB is free. Any size of 5 GiB is
    // refused, even with 100 GiB free.
    void pullLimits_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<bool>("allowed");
        const qint64 gig = qint64(1) << 30;
        QTest::newRow("fits") << "1232" << gig << true;
        QTest::newRow("no size") << "" << gig << false;
        QTest::newRow("not a number") << "12k" << gig << false;
        QTest::newRow("negative") << "-5" << gig << false;
        QTest::newRow("beyond free space") << QString::number(gig) << gig << false;
        QTest::newRow("leaves no room") << QString::number(gig - (qint64(10) << 20)) << gig << false;
        QTest::newRow("beyond any APK") << QString::number(qint64(5) << 30) << (qint64(100) << 30) << false;
    }
    void pullLimits()
    {
        QFETCH(QString, size);
        QFETCH(qint64, freeBytes);
        QString reason;
        // A reason is written exactly when the pull is refused, and the one-argument form must
        // agree with it. The time limit must grow with the size of the APK.
        QTEST(AppInfoGenProcess::pullAllowed(size, freeBytes, &reason), "allowed");
        QCOMPARE(reason.isEmpty(), AppInfoGenProcess::pullAllowed(size, freeBytes));
        QVERIFY(AppInfoGenProcess::pullTimeLimitMs(qint64(100) << 20) > AppInfoGenProcess::pullTimeLimitMs(1000));
    }
};

LUMBRA_TEST_MAIN(TestPhoneOutput)
#include "tst_phoneoutput.moc"
