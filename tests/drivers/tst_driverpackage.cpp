// Driver packages: which file of an archive is installed, the extraction that
// keeps every entry inside its folder, and the rule for running downloads.
#include "support/testmain.h"

#include "device/driverpackage.h"
#include "zipmaker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDriverPackage : public QObject
{
    Q_OBJECT
private slots:
    void entryNames_data();
    void entryNames();
    void infMatch_data();
    void infMatch();
    void choice_data();
    void choice();
    void hostileArchive();
    void mayInstall_data();
    void mayInstall();
};

// Each row pairs an archive entry name with whether isSafeEntryName must accept it. Parent steps
// are refused with either separator, and so are a leading slash or backslash, a drive prefix and
// an empty name, while ".." inside a file name such as "..inf" is allowed.
void TestDriverPackage::entryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "driver/android_winusb.inf" << true;
    QTest::newRow("dots in a name") << "driver/..inf" << true;
    QTest::newRow("parent") << "../evil.inf" << false;
    QTest::newRow("parent inside") << "driver/../../evil.inf" << false;
    QTest::newRow("backslash parent") << "driver\\..\\..\\evil.inf" << false;
    QTest::newRow("absolute") << "/etc/evil.inf" << false;
    QTest::newRow("backslash absolute") << "\\evil.inf" << false;
    QTest::newRow("drive") << "C:evil.inf" << false;
    QTest::newRow("empty") << "" << false;
}

void TestDriverPackage::entryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(DriverPackage::isSafeEntryName(name), safe);
}

// A row matches only when both the vendor and the product id appear. The INF text spells them in
// upper case while the test passes lower-case ids, so matching ignores case. Content that also
// names UpperFilters is refused even though both ids are present.
void TestDriverPackage::infMatch_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("matches");
    QTest::newRow("both ids") << QByteArray("%Dev% = Install, USB\\VID_12D1&PID_1031&MI_01\r\n") << true;
    QTest::newRow("vendor only") << QByteArray("USB\\VID_12D1&PID_9999\r\n") << false;
    QTest::newRow("filter driver") << QByteArray("USB\\VID_12D1&PID_1031\r\nUpperFilters=x\r\n") << false;
}

void TestDriverPackage::infMatch()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, matches);
    QCOMPARE(DriverPackage::infMatches(content, QStringLiteral("12d1"), QStringLiteral("1031")), matches);
    // Empty ids must never match, whatever the content, so every row checks this as well as its
    // own expectation.
    QVERIFY(!DriverPackage::infMatches(content, QString(), QString()));
}

void TestDriverPackage::choice_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("matching");
    QTest::addColumn<QString>("inf");
    QTest::addColumn<QStringList>("programs");
    const QString t = QStringLiteral("/tmp/x/");
    QTest::newRow("only usb.inf: programs run instead")
        << QStringList{t + "drv/usb.inf", t + "drv/setup.exe", t + "drv/readme.txt", t + "drv/extra.msi"}
        << QStringList{t + "drv/usb.inf"} << QString() << QStringList{t + "drv/setup.exe", t + "drv/extra.msi"};
    QTest::newRow("first matching INF")
        << QStringList{t + "a.inf", t + "b.inf", t + "c.inf", t + "setup.exe"} << QStringList{t + "b.inf", t + "c.inf"}
        << t + "b.inf" << QStringList();
    QTest::newRow("fallback prefers android")
        << QStringList{t + "a.inf", t + "android_winusb.inf", t + "z.inf"} << QStringList() << t + "android_winusb.inf"
        << QStringList();
    QTest::newRow("fallback is the first") << QStringList{t + "a.inf", t + "z.inf"} << QStringList() << t + "a.inf"
                                           << QStringList();
    QTest::newRow("nothing") << QStringList{t + "readme.txt"} << QStringList() << QString() << QStringList();
}

void TestDriverPackage::choice()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, matching);
    QFETCH(QString, inf);
    QFETCH(QStringList, programs);
    const DriverPackage::Plan plan =
        DriverPackage::choose(files, [&](const QString &file) { return matching.contains(file); });
    QCOMPARE(plan.inf, inf);
    QCOMPARE(plan.programs, programs);
}

// The zip mixes two ordinary entries with ones that try to leave the box: ".." steps with either
// separator, an absolute path, and an entry flagged true whose content is a relative path leading
// outward.
void TestDriverPackage::hostileArchive()
{
    QTemporaryDir base;
    // The box sits two levels below base, so an entry that climbs two or three levels would land
    // inside base, where the walk below finds it.
    const QString box = base.filePath(QStringLiteral("a/b/box"));
    QVERIFY(QDir().mkpath(box));
    const QString absoluteTarget = base.filePath(QStringLiteral("absolute.inf"));
    const QString archive = base.filePath(QStringLiteral("driver.zip"));
    QVERIFY(writeZip(archive, {
                                  {QStringLiteral("drv/android_winusb.inf"), "USB\\VID_12D1&PID_1031"},
                                  {QStringLiteral("../escape.inf"), "x"},
                                  {QStringLiteral("drv/../../../up.inf"), "x"},
                                  {QStringLiteral("drv\\..\\..\\back.inf"), "x"},
                                  {absoluteTarget, "x"},
                                  {QStringLiteral("drv/link.inf"), "../../../../etc/passwd", true},
                                  {QStringLiteral("drv/setup.exe"), "MZ"},
                              }));
    const DriverPackage::Extracted result = DriverPackage::extract(archive, box);
    QVERIFY(result.opened);
    QCOMPARE(result.files, (QStringList{box + "/drv/android_winusb.inf", box + "/drv/setup.exe"}));
    // Five entries are skipped: escape, up, back, the absolute one and link.inf. Only the two
    // plain files are written, in archive order.
    QCOMPARE(result.skipped.size(), 5);

    // Nothing at all was written outside the box.
    QStringList outside;
    // Walks all of base, hidden and system files included, and collects every file that is neither
    // under box nor the archive itself.
    QDirIterator it(base.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(box + QLatin1Char('/')) && path != archive)
            outside << path;
    }
    QCOMPARE(outside, QStringList());
    QVERIFY(!QFileInfo(box + "/drv/link.inf").exists());
    // exists() follows links, so isSymLink is checked too; it catches a link whose target is
    // missing.
    QVERIFY(!QFileInfo(box + "/drv/link.inf").isSymLink());

    // A missing archive reports opened as false rather than an empty success.
    QVERIFY(!DriverPackage::extract(base.filePath(QStringLiteral("missing.zip")), box).opened);
}

// Each row sets an expected checksum against an actual digest of 64 'a' characters, and the
// comparison ignores case. With no checksum, installing is allowed only when every step was https.
// A wrong or malformed checksum is refused even over https.
void TestDriverPackage::mayInstall_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("allowed");
    const QByteArray actual = QByteArray(64, 'a');
    QTest::newRow("matching checksum over http") << QString::fromLatin1(actual) << false << true;
    QTest::newRow("upper-case checksum") << QString::fromLatin1(actual.toUpper()) << false << true;
    QTest::newRow("no checksum, http") << QString() << false << false;
    QTest::newRow("no checksum, every step https") << QString() << true << true;
    QTest::newRow("wrong checksum, https") << QString(64, QLatin1Char('b')) << true << false;
    QTest::newRow("not a checksum") << QStringLiteral("yes") << true << false;
}

void TestDriverPackage::mayInstall()
{
    QFETCH(QString, expected);
    QFETCH(bool, https);
    QFETCH(bool, allowed);
    QCOMPARE(DriverPackage::mayInstall(expected, QByteArray(64, 'a'), https), allowed);
}

LUMBRA_TEST_MAIN(TestDriverPackage)
#include "tst_driverpackage.moc"
