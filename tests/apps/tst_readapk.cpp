/*
 * Tests how app details are read from an APK. ApkBadging::parse turns badging dump text into a
 * package, version, label and icon, and App::readApk fills an App from an APK file that ApkBuilder
 * writes during the test. Each `_data` slot adds columns and rows, and its paired slot reads them
 * with QFETCH or QTEST. initTestCase requires the framework resource file before any APK is built.
 * The later slots check three things: a damaged APK leaves the App as it was and logs an error, a
 * package name the caller already knows is kept, and an icon entry whose path climbs out of its
 * folder writes no file.
 */
#include "app/paths.h"
#include "apps/apkbadging.h"
#include "apps/app.h"
#include "support/apkbuilder.h"
#include "support/logrecorder.h"
#include "support/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

// One ApkBuilder serves every slot, so each APK is built into the same builder folder.
class TestReadApk : public QObject
{
    Q_OBJECT
    ApkBuilder builder;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes QtTest skip every other slot, so a missing resource file
        // stops the run before any APK build is tried.
        QVERIFY2(QFileInfo::exists(ApkBuilder::frameworkRes()), "android-framework-res is not installed");
    }

    void badgingValues_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        // The feature-group line carries an empty label after the application label, and the
        // expected label is still the application's. A later empty label must not overwrite an
        // earlier one. The version name with a space is kept whole.
        QTest::newRow("later empty label") <<
            "package: name='com.a' versionCode='3' versionName='1.0 beta' platformBuildVersionName='10'\n"
            "application-label:'Angry Birds'\n"
            "application-icon-160:'res/drawable/icon.png'\n"
            "application: label='Angry Birds' icon='res/drawable/icon.png'\n"
            "feature-group: label=''\n"
            "  uses-feature: name='android.hardware.faketouch'\n"
            << "com.a" << "1.0 beta" << "Angry Birds" << "res/drawable/icon.png";
        // The lines end with CR LF. The application line gives an empty icon, yet the expected
        // icon is the 240 entry rather than the 120 one, so the listed icon with the higher
        // density is taken. The source text `\\'` reaches the parser as backslash-quote and comes
        // out as a bare quote.
        QTest::newRow("escaped quote, densities") <<
            "package: name='com.b' versionCode='1' versionName='2'\r\n"
            "application-icon-120:'res/drawable-ldpi/i.png'\r\n"
            "application-icon-240:'res/drawable-hdpi/i.png'\r\n"
            "application: label='Bob\\'s game' icon=''\r\n"
            << "com.b" << "2" << "Bob's game" << "res/drawable-hdpi/i.png";
        // The values hold a quote that has no escape, so a value must not end at the first inner
        // quote: "it's 1" and "Bob's Game" come back whole.
        QTest::newRow("unescaped quotes") <<
            "package: name='com.d' versionCode='1' versionName='it's 1' platformBuildVersionName='10'\n"
            "application: label='Bob's Game' icon='res/drawable/icon.png'\n"
            << "com.d" << "it's 1" << "Bob's Game" << "res/drawable/icon.png";
        // Of four labels, the zh-CN one is expected, ahead of the default, zh and zh-TW ones. The
        // icon stays empty because only `icon=''` is given.
        QTest::newRow("chinese labels") <<
            "package: name='com.tencent.x' versionCode='1' versionName='8.0'\n"
            "application-label:'WeChat'\n"
            "application-label-zh:'微信 zh'\n"
            "application-label-zh-CN:'微信'\n"
            "application-label-zh-TW:'微信 TW'\n"
            "application: label='WeChat' icon=''\n"
            << "com.tencent.x" << "8.0" << "微信" << "";
        // A label that contains ERROR must still be read as a label and not as the error output
        // that badgingRejects turns away.
        QTest::newRow("label with the word ERROR") <<
            "package: name='com.e' versionCode='1' versionName='1'\napplication: label='ERROR 404' icon=''\n"
            << "com.e" << "1" << "ERROR 404" << "";
        // A missing versionName gives an empty version and a missing icon attribute gives an empty
        // icon, and the result is still valid.
        QTest::newRow("no versionName") << "package: name='com.c' versionCode='1'\napplication: label='C'\n"
            << "com.c" << "" << "C" << "";
    }

    void badgingValues()
    {
        QFETCH(QString, output);
        const ApkBadging badging = ApkBadging::parse(output);
        // Every row must parse as valid before any field is compared.
        QVERIFY(badging.valid);
        QTEST(badging.packageName, "package");
        QTEST(badging.versionName, "version");
        QTEST(badging.label, "label");
        QTEST(badging.icon, "icon");
    }

    void badgingRejects_data()
    {
        QTest::addColumn<QString>("output");
        // Empty text, a dump error line and a dump with no package line must all give an invalid
        // result. The last row shows that an application line alone is not enough.
        QTest::newRow("empty") << "";
        QTest::newRow("error") << "ERROR: dump failed because no AndroidManifest.xml found\n";
        QTest::newRow("no package line") << "application: label='x'\n";
    }

    void badgingRejects()
    {
        QFETCH(QString, output);
        QVERIFY(!ApkBadging::parse(output).valid);
    }

    void readsRealApks_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("version");
        QTest::newRow("blanks") << "com.example.bird" << "Angry Birds Space" << "1.0 beta";
        QTest::newRow("chinese") << "com.example.xiaoniao" << "愤怒的小鸟 高清版" << "2.1.3";
        QTest::newRow("quote") << "com.example.quote" << "Bob's Game" << "3";
    }

    void readsRealApks()
    {
        QFETCH(QString, package);
        QFETCH(QString, label);
        QFETCH(QString, version);
        const QByteArray png = ApkBuilder::png(12, 12, Qt::darkGreen);
        // build returns the path of the new APK, or an empty string with the reason in error().
        const QString apk = builder.build({package, label, 5, version, png});
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));

        App app;
        QVERIFY(app.readApk(apk));
        const QByteArray icon = app.icon;
        QCOMPARE(app.packageName, package);
        QCOMPARE(app.appName, label);
        QCOMPARE(app.version, version);
        // iconName is the entry path inside the APK, not a file on disk.
        QCOMPARE(app.iconName, QStringLiteral("res/drawable/icon.png"));
        QCOMPARE(app.apkFile, apk);
        // Both apkFile and fileName hold the full local path of the file that was read.
        QCOMPARE(app.fileName, apk);
        QVERIFY(app.fromApkFile);
        // size is the byte count of the file, passed through formatSize as a decimal string.
        QCOMPARE(app.size, formatSize(QString::number(QFileInfo(apk).size())));
        QVERIFY(!icon.isEmpty());
        // The icon must equal the raw entry stored in the APK, so readApk keeps the PNG bytes as
        // they are and does not encode them again.
        QCOMPARE(icon, builder.packedEntry(apk, QStringLiteral("res/drawable/icon.png")));
        QCOMPARE(app.icon, icon);
        // The 12x12 source image comes back from iconPixmap scaled to 60x60.
        QCOMPARE(app.iconPixmap().size(), QSize(60, 60));
    }

    // An APK is valid once it names its package; an icon and a label are
    // optional, and a Chinese label wins over the default one.
    void labelsAndIcons_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("localized"); // qualifier, label, ...
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no icon") << "Plain" << QStringList() << false << "Plain";
        // With no label, the package name is what readApk shows.
        QTest::newRow("no label") << "" << QStringList() << true << "com.example.labels";
        QTest::newRow("neither") << "" << QStringList() << false << "com.example.labels";
        // Resource qualifiers use the zh-rCN form. zh-rCN wins here even though zh comes first in
        // the list.
        QTest::newRow("zh-CN first") << "WeChat"
                                     << QStringList{"zh", "微信zh", "zh-rCN", "微信", "zh-rTW", "微信TW"} << true
                                     << "微信";
        // Without zh-rCN, the plain zh label wins over zh-rTW.
        QTest::newRow("zh next") << "WeChat" << QStringList{"zh", "微信", "zh-rTW", "微信TW"} << true << "微信";
        // zh-rTW and fr alone do not replace the default label, so only zh-rCN and zh count as
        // preferred.
        QTest::newRow("other locales only") << "WeChat" << QStringList{"zh-rTW", "微信TW", "fr", "WeChat FR"} << true
                                            << "WeChat";
        // With no default label, the zh-rCN label is used instead of the package name.
        QTest::newRow("chinese without default") << "" << QStringList{"zh-rCN", "微信"} << false << "微信";
    }

    void labelsAndIcons()
    {
        QFETCH(QString, label);
        QFETCH(QStringList, localized);
        QFETCH(bool, withIcon);
        QFETCH(QString, shown);
        ApkRecipe recipe{QStringLiteral("com.example.labels"), label, 3, QStringLiteral("3.0"),
                         withIcon ? ApkBuilder::png(6, 6, Qt::cyan) : QByteArray()};
        // Reads the list as qualifier, label pairs. The i + 1 bound drops a trailing element that
        // has no partner.
        for (int i = 0; i + 1 < localized.size(); i += 2)
            recipe.localizedLabels.append({localized.at(i), localized.at(i + 1)});
        // Each row writes its own file, named from its data tag with spaces turned to dashes. For
        // example, "zh-CN first" becomes labels-zh-CN-first.apk, so the rows never reuse one APK.
        const QString apk = builder.build(recipe, QStringLiteral("labels-%1.apk").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
        App app;
        QVERIFY(app.readApk(apk));
        QVERIFY(app.fromApkFile);
        QCOMPARE(app.packageName, QStringLiteral("com.example.labels"));
        QCOMPARE(app.version, QStringLiteral("3.0"));
        QCOMPARE(app.appName, shown);
        // An icon is read exactly when the recipe packed one.
        QCOMPARE(app.icon.isEmpty(), !withIcon);
    }

    void keepsAKnownPackageAndReplacesAListedFileName()
    {
        const QString apk = builder.build({QStringLiteral("com.example.real"), QStringLiteral("Real"), 1,
                                           QStringLiteral("1"), ApkBuilder::png(4, 4, Qt::red)});
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
        App scanned;
        scanned.fileName = QStringLiteral("com.example.real-1.apk");
        // When packageName equals the listed file name, readApk replaces it with the package named
        // inside the APK.
        scanned.packageName = scanned.fileName; // the scanner's stand-in
        // The return value is not checked here. Only the package rule is under test.
        scanned.readApk(apk);
        QCOMPARE(scanned.packageName, QStringLiteral("com.example.real"));

        App market;
        // A package name that differs from the file name is kept, even though the APK names
        // another package.
        market.packageName = QStringLiteral("com.example.market");
        market.readApk(apk);
        QCOMPARE(market.packageName, QStringLiteral("com.example.market"));
    }

    void damagedApksAreReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("missing") << "missing";
    }

    void damagedApksAreReported()
    {
        QFETCH(QString, kind);
        QString apk;
        if (kind == QLatin1String("truncated"))
            apk = builder.buildTruncated({QStringLiteral("com.example.cut"), QStringLiteral("Cut"), 1, QStringLiteral("1"),
                                          ApkBuilder::png(64, 64, Qt::blue)}, QStringLiteral("cut.apk"));
        else if (kind == QLatin1String("garbage"))
            apk = builder.buildGarbage(QStringLiteral("garbage.apk"));
        else
            apk = builder.folder() + QStringLiteral("/missing.apk");
        // For "missing" the path is not empty but no file is ever written, so this check only
        // catches a builder failure in the other two kinds.
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));

        App app;
        // Preset so the test can show that a failed read leaves the fields it would set unchanged.
        app.appName = QStringLiteral("unchanged");
        // The log is cleared before the recorder is installed and uninstalled right after the
        // read, so contains() sees only this read's messages.
        lumbra::test::LogRecorder::clear();
        lumbra::test::LogRecorder::install();
        const bool read = app.readApk(apk);
        lumbra::test::LogRecorder::uninstall();
        QVERIFY(!read);
        QVERIFY(app.icon.isEmpty());
        QCOMPARE(app.appName, QStringLiteral("unchanged"));
        QVERIFY(app.apkFile.isEmpty());
        QVERIFY(!app.fromApkFile);
        // The message is the prefix followed directly by the path, with no space between them.
        QVERIFY(lumbra::test::LogRecorder::contains(QStringLiteral("parser apk error:") + apk));
    }

    void iconEntryOutsideItsFolderWritesNothing()
    {
        const QByteArray png = ApkBuilder::png(10, 10, Qt::magenta);
        const QString apk = builder.buildEscapingIcon({QStringLiteral("com.example.escape"), QStringLiteral("Escape"), 1,
                                                       QStringLiteral("1"), png}, QStringLiteral("escape.apk"));
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
        const QString home = lumbra::test::testHome();
        // Lists every file under root, hidden ones too, through all subfolders.
        const auto filesUnder = [](const QString &root) {
            QStringList files;
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            return files;
        };
        // Snapshot of the test home taken before the read. Files present in it are dropped from
        // the later listing.
        const QStringList before = filesUnder(home);
        App app;
        QVERIFY(app.readApk(apk));
        // The icon bytes are still read from the entry, although its name climbs out of the
        // archive folder.
        QCOMPARE(app.icon, builder.packedEntry(apk, QStringLiteral("../../res/drawable/icon.png")));
        // No res folder may appear next to the data folder, nor below the current folder, where
        // the entry's parent-folder steps would lead.
        QVERIFY(!QFileInfo::exists(dataFolder() + QStringLiteral("../../res")));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/../../res/drawable/icon.png")));
        QStringList added = filesUnder(home);
        for (const QString &f : before)
            added.removeAll(f);
        // Only new PNG files count as a failure, so other files written during the read are
        // allowed. On failure the new files are listed.
        QVERIFY2(added.filter(QStringLiteral(".png")).isEmpty(), qPrintable(added.join('\n')));
    }
};

LUMBRA_TEST_MAIN(TestReadApk)
#include "tst_readapk.moc"
