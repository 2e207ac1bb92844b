/*
 * Checks the path and formatting helpers: size text, the private data folder under the test home,
 * the folding of separators, and the adb command built around the bundled tool.
 */
#include "app/paths.h"
#include "device/toolcommands.h"
#include "support/testmain.h"

#include <QFileInfo>

class TestPaths : public QObject
{
    Q_OBJECT
private slots:
    void formatSize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bytes") << "1000" << "1000 B";
        QTest::newRow("exactly 1024") << "1024" << "1024 B";
        // Units change only above 1024 of the smaller unit: 1024 stays in bytes, 1025/1024 rounds
        // to 1.0 K, and 1536/1024 is 1.5 K.
        QTest::newRow("1025") << "1025" << "1.0 K";
        QTest::newRow("1536") << "1536" << "1.5 K";
        // In the same way, 1048576 is exactly 1024 K and not yet M, while 5242880/1048576 gives
        // 5.0 M.
        QTest::newRow("1 MiB stays K") << "1048576" << "1024.0 K";
        QTest::newRow("mega") << "5242880" << "5.0 M";
        QTest::newRow("giga") << "3221225472" << "3.0 G";
        // Text that already carries a unit is kept, with only its letter upper-cased; text with no
        // number gives 0 B.
        QTest::newRow("no number") << "abc" << "0 B";
        QTest::newRow("unit letters upper-cased") << "12.5m" << "12.5M";
        QTest::newRow("unit kept") << "300K" << "300K";
    }
    void formatSize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(::formatSize(input), expected);
    }

    void dataFolderIsPrivate()
    {
        const QString folder = dataFolder();
        QVERIFY(folder.endsWith(QLatin1Char('/')));
        QVERIFY(folder.startsWith(lumbra::test::testHome()));
        QFileInfo info(folder);
        QVERIFY(info.isDir());
        // None of group read, other read, other write or other execute may be set on the folder.
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), QFile::Permissions());
        QCOMPARE(dataFilePath(QStringLiteral("debuglog.txt")), folder + QStringLiteral("debuglog.txt"));
    }

    void nativePathFoldsSeparators()
    {
        QCOMPARE(nativePath(QStringLiteral("a\\b/c\\d")), QStringLiteral("a/b/c/d"));
    }

    void toolCommandKeepsArguments()
    {
        const ToolCommand cmd = adbServerCommand({QStringLiteral("pull"), QStringLiteral("/sdcard/a b.apk")});
        QVERIFY(cmd.program.endsWith(QStringLiteral("/tools/adb")));
        QCOMPARE(cmd.arguments.size(), 2);
        // The argument containing a blank is quoted in the printable text, while arguments keeps
        // it as a single entry.
        QVERIFY(cmd.text().endsWith(QStringLiteral("pull \"/sdcard/a b.apk\"")));
        QVERIFY(QFileInfo::exists(cmd.program));
    }
};

LUMBRA_TEST_MAIN(TestPaths)
#include "tst_paths.moc"
