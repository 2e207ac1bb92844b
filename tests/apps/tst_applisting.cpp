/*
 * Tests AppListing's list of shell sources, its removal of terminal colour codes and its parsing
 * of ls -l lines into App fields. sources(folder) yields four fixed sources, plus a fifth "sd-ext"
 * source when a usable SD folder is given. parseLine takes one output line together with the
 * source that produced it. On success it fills apkFile, fileName, size, date and location; on
 * lines it cannot use it returns false.
 */
#include "apps/applisting.h"
#include "support/testmain.h"

class TestAppListing : public QObject
{
    Q_OBJECT

    static ListingSource source(int row)
    {
        // Rows come from the list built for "/mnt/sdcard2", so row 4 is the sd-ext source whose
        // prefix is "/mnt/sdcard2/".
        return AppListing::sources(QStringLiteral("/mnt/sdcard2")).at(row);
    }

private slots:
    void sources()
    {
        const QList<ListingSource> four = AppListing::sources(QString());
        QCOMPARE(four.size(), 4);
        QCOMPARE(four.at(0).shellText, QStringLiteral("ls -l /system/app/*.apk"));
        QCOMPARE(four.at(3).location, QStringLiteral("sdcard"));
        QCOMPARE(AppListing::sources(QStringLiteral("<none>")).size(), 4);

        const QList<ListingSource> five = AppListing::sources(QStringLiteral("/mnt/sd card"));
        QCOMPARE(five.size(), 5);
        // The folder is one quoted word; the globs stay outside the quotes.
        QCOMPARE(five.at(4).shellText, QStringLiteral("ls -l '/mnt/sd card/'*/*.apk"));
        QCOMPARE(five.at(4).prefix, QStringLiteral("/mnt/sd card/"));
        QCOMPARE(five.at(4).location, QStringLiteral("sd-ext"));
        // The semicolon stays inside the quotes, so the shell reads it as part of the path.
        QCOMPARE(AppListing::sources(QStringLiteral("/x;reboot")).at(4).shellText,
                 QStringLiteral("ls -l '/x;reboot/'*/*.apk"));
    }

    void colourCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        // Coloured ls output wraps names in sequences that begin with ESC (character 27).
        const QString esc(QChar(27));
        QTest::newRow("plain") << "/data/app/a.apk" << "/data/app/a.apk";
        QTest::newRow("coloured") << esc + "[1;32m/data/app/a.apk" + esc + "[0m" << "/data/app/a.apk";
        QTest::newRow("two digits") << esc + "[0;35m/data/app/b.apk" + esc + "[0m" << "/data/app/b.apk";
        // A colour sequence whose ESC is already gone is still removed.
        QTest::newRow("no escape left") << "[1;32m/data/app/c.apk" << "/data/app/c.apk";
    }

    void colourCodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(AppListing::stripColourCodes(text), plain);
    }

    void lines_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("apkFile");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("location");
        const QString esc(QChar(27));
        // The date is month, day and time joined without spaces: "Jan", "2", "12:34" becomes
        // "Jan212:34"; fileName is the last path part.
        QTest::newRow("system") << 0 << "-rw-r--r--    1 root     root       123456 Jan  2 12:34 /system/app/Browser.apk"
                                << true << "/system/app/Browser.apk" << "Browser.apk" << "123456" << "Jan212:34" << "system";
        // A trailing carriage return and the colour codes around the path are removed, and a year
        // in place of the time gives "Mar102012".
        QTest::newRow("data coloured") << 1 << "-rw-r--r-- 1 system system 42 Mar 10 2012 " + esc + "[1;32m/data/app/com.a-1.apk" + esc + "[0m\r"
                                       << true << "/data/app/com.a-1.apk" << "com.a-1.apk" << "42" << "Mar102012" << "internal";
        QTest::newRow("permission denied") << 2 << "ls: /data/app-private/*.apk: Permission denied"
                                           << false << "" << "" << "" << "" << "";
        // Under /mnt/asec the folder and file are joined with a dash: "com.b-1/pkg.apk" becomes
        // "com.b-1-pkg.apk".
        QTest::newRow("asec") << 3 << "-rw-r--r-- 1 system root 999 Feb  3 01:02 /mnt/asec/com.b-1/pkg.apk"
                              << true << "/mnt/asec/com.b-1/pkg.apk" << "com.b-1-pkg.apk" << "999" << "Feb301:02" << "sdcard";
        // For the sd-ext source, fileName is the path after the prefix and keeps its slash.
        QTest::newRow("sd-ext") << 4 << "-rw-r--r-- 1 root root 7 Feb  3 01:02 /mnt/sdcard2/com.c-1/pkg.apk"
                                << true << "/mnt/sdcard2/com.c-1/pkg.apk" << "com.c-1/pkg.apk" << "7" << "Feb301:02" << "sd-ext";
        // "total 0" has too few fields to be a listing line.
        QTest::newRow("short line") << 1 << "total 0" << false << "" << "" << "" << "" << "";
    }

    void lines()
    {
        QFETCH(int, row);
        QFETCH(QString, line);
        QFETCH(bool, parsed);
        App app;
        // Fields are compared only when parsing succeeded.
        QCOMPARE(AppListing::parseLine(line, source(row), app), parsed);
        if (!parsed)
            return;
        QTEST(app.apkFile, "apkFile");
        QTEST(app.fileName, "fileName");
        QTEST(app.size, "size");
        QTEST(app.date, "date");
        QTEST(app.location, "location");
    }
};

LUMBRA_TEST_MAIN(TestAppListing)
#include "tst_applisting.moc"
