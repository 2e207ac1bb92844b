// Words quoted for the phone's shell come out of a real shell unchanged, and
// the busybox command has the shape the phone's shell expects.
#include "device/busybox.h"
#include "device/toolrunner.h"
#include "support/testmain.h"

#include <QTest>

class TestBusybox : public QObject
{
    Q_OBJECT

private slots:
    void quotedWordSurvivesAShell_data();
    void quotedWordSurvivesAShell();
    void commandShape();
};

void TestBusybox::quotedWordSurvivesAShell_data()
{
    QTest::addColumn<QString>("word");
    QTest::addRow("plain") << QStringLiteral("/data/app/a.apk");
    QTest::addRow("blanks") << QStringLiteral("/mnt/sdcard/my games/a b.apk");
    QTest::addRow("single quotes") << QStringLiteral("it's 'here'");
    QTest::addRow("command substitution") << QStringLiteral("$(rm -rf /) `reboot`");
    QTest::addRow("separators") << QStringLiteral("a; b && c | d > e");
    QTest::addRow("empty") << QString();
    QTest::addRow("Chinese") << QStringLiteral("/mnt/sdcard/游戏/包.apk");
}

void TestBusybox::quotedWordSurvivesAShell()
{
    QFETCH(QString, word);
    const ToolCommand sh{toolPath(QStringLiteral("busybox")),
                         {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("printf '[%s]' ") + shellQuote(word)}};
    QCOMPARE(ToolRunner::collect(sh, 10000), QLatin1Char('[') + word + QLatin1Char(']'));
}

void TestBusybox::commandShape()
{
    const QString saved = busyboxPath();
    QCOMPARE(saved, QStringLiteral("/system/bin/busybox"));
    const ToolCommand probe = busyboxCommand(QString());
    QCOMPARE(probe.program, toolPath(QStringLiteral("adb")));
    QCOMPARE(probe.arguments, (QStringList{QStringLiteral("shell"), QStringLiteral("/system/bin/busybox")}));
    setBusyboxPath(QStringLiteral("/mnt/sdcard/busybox/busybox"));
    QCOMPARE(busyboxCommand(QStringLiteral("ls -l ") + shellQuote(QStringLiteral("/a b/*.apk"))).arguments,
             (QStringList{QStringLiteral("shell"), QStringLiteral("/mnt/sdcard/busybox/busybox ls -l '/a b/*.apk'")}));
    setBusyboxPath(saved);
}

LUMBRA_TEST_MAIN(TestBusybox)
#include "tst_busybox.moc"
