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
    const PhoneHandle old{QStringLiteral("old-phone"), QString()};
    const PhoneHandle today{QStringLiteral("127.0.0.1:5555"), QString()};
    QCOMPARE(busyboxPath(old), QStringLiteral("/system/bin/busybox"));
    const ToolCommand probe = busyboxCommand(old, QString());
    QCOMPARE(probe.program, toolPath(QStringLiteral("adb")));
    QCOMPARE(probe.arguments, (QStringList{"-s", "old-phone", "shell", "/system/bin/busybox"}));
    // Each phone keeps the busybox found for it: the choice for one never
    // sends another phone to a path it does not have.
    setBusyboxPath(old, QStringLiteral("/mnt/sdcard/busybox/busybox"));
    setBusyboxPath(today, QStringLiteral("toybox"));
    QCOMPARE(busyboxCommand(old, QStringLiteral("ls -l ") + shellQuote(QStringLiteral("/a b/*.apk"))).arguments,
             (QStringList{"-s", "old-phone", "shell", "/mnt/sdcard/busybox/busybox ls -l '/a b/*.apk'"}));
    QCOMPARE(busyboxCommand(today, QStringLiteral("ls")).arguments,
             (QStringList{"-s", "127.0.0.1:5555", "shell", "toybox ls"}));
}

LUMBRA_TEST_MAIN(TestBusybox)
#include "tst_busybox.moc"
