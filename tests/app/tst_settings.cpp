/*
 * Tests the stored options and what saving them does outside the program: the defaults on a first
 * start, the delayed and the immediate save, the autostart entry, and the APK default application
 * in the user's mimeapps list, with a backup and restore of its previous owner. The slots run in
 * declaration order and share one Settings instance and one private home. The first slot therefore
 * relies on an empty store, and later slots rely on files that earlier ones wrote. The pure
 * helpers setOrRestore, withDefaultApplication and quoteExecArgument are checked through data
 * tables.
 */
#include "app/downloadsettings.h"
#include "app/paths.h"
#include "app/settings.h"
#include "platform/apkassociation.h"
#include "platform/autostart.h"
#include "support/testmain.h"
#include "support/textfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using lumbra::test::readText;
using lumbra::test::writeText;

namespace {
// The value the program writes as the APK default, with the trailing semicolon of a desktop-file
// list.
const QString ours = QStringLiteral("qmx.File.apk.desktop;");
const QString apkMime = QStringLiteral("application/vnd.android.package-archive");

// A user's list with other programs' entries around the APK default.
const QString otherPrograms = QStringLiteral(
    "# kept as it is\n"
    "[Added Associations]\n"
    "application/vnd.android.package-archive=other.desktop;viewer.desktop;\n"
    "\n"
    "[Default Applications]\n"
    "text/plain=editor.desktop;\n"
    "application/vnd.android.package-archive=other.desktop;\n"
    "image/png=viewer.desktop;\n");
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    // Runs first: the store is empty in the private home.
    void firstStartHasDefaults()
    {
        // The store is checked before any slot has saved, so every value below must come from the
        // defaults.
        QVERIFY(QSettings().allKeys().isEmpty());
        const Settings &s = *Settings::instance();
        QCOMPARE(s.p2p, false);
        QCOMPARE(s.related, true);
        QCOMPARE(s.showTop, false);
        QCOMPARE(s.oneKey, true);
        QCOMPARE(s.installApk, true);
        QCOMPARE(s.systemRun, true);
        QCOMPARE(s.showIcon, false);
        QCOMPARE(s.unInstallOver, false);
        QCOMPARE(s.showUpdateNumber, false);
        QCOMPARE(s.suspendSupperd, true);
        QCOMPARE(s.minExit, true);
        QCOMPARE(s.hotKey, QStringLiteral("Ctrl+Shift+V"));
        QVERIFY(s.updateTime.isEmpty());
        QVERIFY(s.updateVersion.isEmpty());
        QCOMPARE(s.update_check, true);
        QCOMPARE(s.recommend, true);
        QCOMPARE(s.updateTipDay, false);
    }

    void firstStartMakesTheFolders()
    {
        const DownloadSettings *d = DownloadSettings::instance();
        // Both folders default to entries under the data folder and must already exist on a first
        // start, before anything is downloaded.
        QCOMPARE(d->downloadPath, dataFilePath(QStringLiteral("download")));
        QCOMPARE(d->imagePath, dataFilePath(QStringLiteral("app_image")));
        QVERIFY(QFileInfo(d->downloadPath).isDir());
        QVERIFY(QFileInfo(d->imagePath).isDir());
    }

    void saveChangeWritesAboutOneSecondLater()
    {
        Settings *s = Settings::instance();
        s->hotKey = QStringLiteral("Ctrl+Alt+P");
        s->showTop = true;
        QElapsedTimer clock;
        clock.start();
        // saveChange only schedules the write: right after the call the key is still absent, and
        // the poll below waits up to 5000 ms for it.
        s->saveChange();
        QVERIFY(!QSettings().contains(QStringLiteral("hotKey")));
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("hotKey")).toString(), QStringLiteral("Ctrl+Alt+P"), 5000);
        // Using 900 ms rather than 1000 leaves room for timer slack while still catching a write
        // that happened at once.
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(QSettings().value(QStringLiteral("showTop")).toBool(), true);
        // Download folders are written with the options.
        QCOMPARE(QSettings().value(QStringLiteral("download")).toString(), DownloadSettings::instance()->downloadPath);
        QCOMPARE(QSettings().value(QStringLiteral("imagePath")).toString(), DownloadSettings::instance()->imagePath);
    }

    void everySaveChangeRunsOnItsOwn()
    {
        Settings *s = Settings::instance();
        s->recommend = false;
        // Two calls back to back; the value must still land once both delayed writes have run.
        s->saveChange();
        s->saveChange();
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("recommend")).toBool(), false, 5000);
        // A later change with a later save is not swallowed by the earlier runs.
        s->recommend = true;
        s->saveChange();
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("recommend")).toBool(), true, 5000);
    }

    void downloadFoldersAreSavedAtOnce()
    {
        const QString folder = lumbra::test::testHome() + QStringLiteral("/shots");
        // Unlike the options, setImagePath writes the store at once, so no polling is needed.
        DownloadSettings::instance()->setImagePath(folder);
        QCOMPARE(QSettings().value(QStringLiteral("imagePath")).toString(), folder);
        // Puts the default back so that later slots, and the saved imagePath, see the data folder
        // again.
        DownloadSettings::instance()->setImagePath(dataFilePath(QStringLiteral("app_image")));
    }

    void autostartEntryFollowsTheOption()
    {
        Settings *s = Settings::instance();
        // The tests run from the build tree: the entry follows the user's choice.
        s->systemRunChosen = true;
        s->systemRun = true;
        // saveChangeDo writes with no delay, so the entry can be read right after the call.
        s->saveChangeDo();
        QString entry = readText(Autostart::entryPath());
        // The Exec line must hold the test binary's path, quoted the way quoteExecArgument quotes
        // it.
        QVERIFY(entry.contains(QStringLiteral("Exec=") + ApkAssociation::quoteExecArgument(QCoreApplication::applicationFilePath())));
        QVERIFY(entry.contains(QStringLiteral("Hidden=false")));
        s->systemRun = false;
        s->saveChangeDo();
        entry = readText(Autostart::entryPath());
        QVERIFY2(QFileInfo::exists(Autostart::entryPath()), "the entry stays, switched off");
        QVERIFY(entry.contains(QStringLiteral("Hidden=true")));
    }

    void setOrRestore_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("newCurrent");
        QTest::addColumn<QString>("newBackup");
        // Each row gives the owner and backup before, the switch, and the owner and backup
        // expected after; ours; stands for the program's own value.
        QTest::newRow("on keeps the previous owner") << "other;" << "" << true << "ours;" << "other;";
        QTest::newRow("on with no owner") << "" << "" << true << "ours;" << "";
        QTest::newRow("on again keeps the first backup") << "ours;" << "other;" << true << "ours;" << "other;";
        QTest::newRow("on never backs up itself") << "ours;" << "" << true << "ours;" << "";
        // The backup is replaced only when an owner other than ours; holds the entry at the moment
        // of switching on; an empty owner leaves the backup empty.
        QTest::newRow("on over a newer owner backs that one up") << "new;" << "other;" << true << "ours;" << "new;";
        // Switching off restores the backup only while ours; is still the owner, and every off row
        // ends with an empty backup.
        QTest::newRow("off gives the owner back") << "ours;" << "other;" << false << "other;" << "";
        QTest::newRow("off without backup clears our entry") << "ours;" << "" << false << "" << "";
        QTest::newRow("off leaves a later owner alone") << "third;" << "other;" << false << "third;" << "";
        QTest::newRow("off with nothing set") << "" << "" << false << "" << "";
    }
    void setOrRestore()
    {
        QFETCH(QString, current);
        QFETCH(QString, backup);
        QFETCH(bool, on);
        QFETCH(QString, newCurrent);
        QFETCH(QString, newBackup);
        const ApkAssociation::Entry result = ApkAssociation::setOrRestore({current, backup}, QStringLiteral("ours;"), on);
        QCOMPARE(result.current, newCurrent);
        QCOMPARE(result.backup, newBackup);
    }

    void mimeappsEditing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");
        // Each row gives the file text before, the value for the APK type, and the exact text
        // expected after; an empty value removes the key.
        QTest::newRow("no file") << "" << "x.desktop;"
            << "[Default Applications]\napplication/vnd.android.package-archive=x.desktop;\n";
        // A missing [Default Applications] group is appended after a blank line, and the other
        // groups stay where they were.
        QTest::newRow("no defaults group") << "[Added Associations]\ntext/plain=a;\n" << "x.desktop;"
            << "[Added Associations]\ntext/plain=a;\n\n[Default Applications]\napplication/vnd.android.package-archive=x.desktop;\n";
        // In an existing group, the new key goes first, before the keys already there.
        QTest::newRow("group without the key") << "[Default Applications]\ntext/plain=a;\n" << "x.desktop;"
            << "[Default Applications]\napplication/vnd.android.package-archive=x.desktop;\ntext/plain=a;\n";
        // Only the value in [Default Applications] changes; the same type under [Added
        // Associations] keeps its line.
        QTest::newRow("replace in place, other groups untouched") << otherPrograms << "x.desktop;"
            << QString(otherPrograms).replace(QStringLiteral("package-archive=other.desktop;\nimage"),
                                              QStringLiteral("package-archive=x.desktop;\nimage"));
        QTest::newRow("remove") << "[Default Applications]\napplication/vnd.android.package-archive=x;\ntext/plain=a;\n" << ""
            << "[Default Applications]\ntext/plain=a;\n";
        // A file with no final newline gets one.
        QTest::newRow("no trailing newline") << "[Default Applications]\ntext/plain=a;" << "x;"
            << "[Default Applications]\napplication/vnd.android.package-archive=x;\ntext/plain=a;\n";
    }
    void mimeappsEditing()
    {
        QFETCH(QString, before);
        QFETCH(QString, value);
        QFETCH(QString, after);
        const QString result = ApkAssociation::withDefaultApplication(before, apkMime, value);
        QCOMPARE(result, after);
        // Reading the written text back must give the value, so the writer and the reader agree on
        // the format.
        QCOMPARE(ApkAssociation::defaultApplication(result, apkMime), value);
    }

    void associationBackupAndRestore()
    {
        // Starts from a list in which other.desktop owns APKs.
        writeText(ApkAssociation::mimeappsPath(), otherPrograms);
        Settings *s = Settings::instance();
        s->relatedChosen = true; // as the dialog does; a build tree takes nothing by itself
        s->related = true;
        s->saveChangeDo();
        const QString taken = readText(ApkAssociation::mimeappsPath());
        QCOMPARE(ApkAssociation::defaultApplication(taken, apkMime), ours);
        // The [Added Associations] line for the same type survives untouched.
        QVERIFY(taken.contains(QStringLiteral("[Added Associations]\napplication/vnd.android.package-archive=other.desktop;viewer.desktop;\n")));
        const QString entry = readText(ApkAssociation::desktopEntryPath());
        // The generated desktop entry declares the APK type and opens files through the -install
        // switch with %f.
        QVERIFY(entry.contains(QStringLiteral("MimeType=application/vnd.android.package-archive;")));
        QVERIFY(entry.contains(QStringLiteral("Name=安装到手机")));
        QVERIFY(entry.contains(QStringLiteral(" -install %f")));

        // Turning it on again must not lose the first owner.
        s->saveChangeDo();
        // applyRelated acts on the related flag at once, without going through the save.
        s->related = false;
        s->applyRelated();
        // The file comes back as the exact original text, which also shows that the second save
        // did not back up our own entry.
        QCOMPARE(readText(ApkAssociation::mimeappsPath()), otherPrograms);
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }

    void associationTakenByAnotherProgramStaysTheirs()
    {
        writeText(ApkAssociation::mimeappsPath(), otherPrograms);
        Settings *s = Settings::instance();
        s->related = true;
        s->applyRelated();
        // Another program takes the APK default while ours holds it.
        const QString third = QString(otherPrograms).replace(QStringLiteral("package-archive=other.desktop;\nimage"),
                                                             QStringLiteral("package-archive=third.desktop;\nimage"));
        writeText(ApkAssociation::mimeappsPath(), third);
        s->related = false;
        s->applyRelated();
        // Switching off finds the third program as owner and leaves its entry alone; only our own
        // desktop entry is removed.
        QCOMPARE(readText(ApkAssociation::mimeappsPath()), third);
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }

    void associationWithoutPreviousOwner()
    {
        // With no mimeapps file at all, switching on creates it, and switching off leaves no APK
        // default behind.
        QFile::remove(ApkAssociation::mimeappsPath());
        Settings *s = Settings::instance();
        s->related = true;
        s->applyRelated();
        QCOMPARE(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), apkMime), ours);
        s->related = false;
        s->applyRelated();
        QVERIFY(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), apkMime).isEmpty());
    }

    // Split-APK archives open with the program as APKs do, each type giving
    // its previous owner back on its own.
    void associationCoversSplitSets_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::newRow("xapk") << "application/x-xapk";
        QTest::newRow("apks") << "application/x-apks";
        QTest::newRow("apkm") << "application/x-apkm";
    }
    void associationCoversSplitSets()
    {
        QFETCH(QString, mime);
        // Only this row's split type has a previous owner; the APK type has none.
        const QString before = QStringLiteral("[Default Applications]\n") + mime + QStringLiteral("=archiver.desktop;\n");
        writeText(ApkAssociation::mimeappsPath(), before);
        Settings *s = Settings::instance();
        s->relatedChosen = true;
        s->related = true;
        s->saveChangeDo();
        const QString taken = readText(ApkAssociation::mimeappsPath());
        // Every type in mimeTypes is taken, not only the one that had a previous owner.
        for (const QString &type : ApkAssociation::mimeTypes())
            QCOMPARE(ApkAssociation::defaultApplication(taken, type), ours);
        // Each type appears in the desktop entry's MimeType list between semicolons.
        QVERIFY(readText(ApkAssociation::desktopEntryPath()).contains(QStringLiteral(";") + mime + QStringLiteral(";")));
        s->related = false;
        s->applyRelated();
        // Restoring gives the archiver back for this type and removes the keys added for the other
        // types, so the file equals what it was at the start.
        QCOMPARE(readText(ApkAssociation::mimeappsPath()), before);
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/opt/lumbra/lumbra" << "\"/opt/lumbra/lumbra\"";
        QTest::newRow("blank") << "/home/a b/lumbra" << "\"/home/a b/lumbra\"";
        // Dollar sign, backtick and double quote each get two backslashes in the resulting text
        // (the C++ literal doubles them again), and the whole path is wrapped in double quotes.
        QTest::newRow("shell characters") << "/x/$HOME`id`\"q\"/l" << "\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\\\\\"/l\"";
        // A percent sign is doubled, so %f inside a path is not read as a field code.
        QTest::newRow("field code") << "/x/100%f" << "\"/x/100%%f\"";
        // The line break is dropped, so in this row the text after it stays inside the quoted
        // argument.
        QTest::newRow("line break dropped") << "/x/a\nExec=evil" << "\"/x/aExec=evil\"";
    }
    void execQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, quoted);
        QCOMPARE(ApkAssociation::quoteExecArgument(path), quoted);
    }
};

LUMBRA_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
