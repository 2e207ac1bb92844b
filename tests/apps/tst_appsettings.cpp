/*
 * Tests the AppSettings singleton, which caches app details in QSettings under "apps/<package>/…"
 * keys and keeps icons in an app_icon folder. saveApp stores a record and its icon, and the read
 * methods return each stored field by package. isAppCached decides whether a newly listed app can
 * skip being read again, and packageForFile maps an APK file name back to its package. The
 * singleton and the settings store outlive each test, so every test uses its own package name.
 */
#include "apps/appsettings.h"
#include "app/paths.h"
#include "support/testmain.h"

#include <QFileInfo>

class TestAppSettings : public QObject
{
    Q_OBJECT

    static App listed(const QString &package, const QString &date)
    {
        // File name "<package>-1.apk" and an APK path under /data/app match what a listing would
        // produce, so file-name lookups have predictable keys.
        App app;
        app.packageName = package;
        app.fileName = package + QStringLiteral("-1.apk");
        app.apkFile = QStringLiteral("/data/app/") + app.fileName;
        app.date = date;
        app.appName = QStringLiteral("Label ") + package;
        app.version = QStringLiteral("1.0");
        app.size = QStringLiteral("2.0 K");
        app.location = QStringLiteral("internal");
        app.iconName = QStringLiteral("res/drawable/icon.png");
        return app;
    }

private slots:
    void createsTheIconFolder()
    {
        AppSettings &cache = AppSettings::instance();
        // Getting the instance is enough for the icon folder to exist; iconPath places a name
        // under app_icon in the data path.
        QVERIFY(QFileInfo(cache.iconFolder()).isDir());
        QCOMPARE(cache.iconPath(QStringLiteral("a.png")), dataFilePath(QStringLiteral("app_icon/a.png")));
    }

    void freshness_data()
    {
        QTest::addColumn<QString>("savedDate");
        QTest::addColumn<QByteArray>("iconBytes");
        QTest::addColumn<QString>("listedDate");
        QTest::addColumn<bool>("cached");
        // An entry counts as cached only when the listed date equals the stored one and an icon
        // was stored.
        QTest::newRow("same date, icon") << "2013-01-0212:00" << QByteArray("PNG") << "2013-01-0212:00" << true;
        QTest::newRow("date changed") << "2013-01-0212:00" << QByteArray("PNG") << "2013-02-0112:00" << false;
        QTest::newRow("no icon stored") << "2013-01-0212:00" << QByteArray() << "2013-01-0212:00" << false;
    }

    void freshness()
    {
        QFETCH(QString, savedDate);
        QFETCH(QByteArray, iconBytes);
        QFETCH(QString, listedDate);
        QFETCH(bool, cached);
        // The data tag becomes the package: "same date, icon" gives "com.example.same_date_icon",
        // so each row uses its own settings group and cannot see another row's entry.
        const QString package = QStringLiteral("com.example.%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
        AppSettings &cache = AppSettings::instance();
        App saved = listed(package, savedDate);
        if (iconBytes.isEmpty()) {
            // An entry whose read never delivered an icon: everything but "icon".
            QSettings store;
            store.setValue(QStringLiteral("apps/%1/date").arg(package), savedDate);
            store.setValue(QStringLiteral("apps/%1/appName").arg(package), saved.appName);
        } else {
            // The icon is passed explicitly here, so the stored icon is non-empty.
            cache.saveApp(saved, iconBytes);
        }
        // The app is listed again with listedDate and checked against what was stored.
        QCOMPARE(cache.isAppCached(listed(package, listedDate)), cached);
    }

    void saveAndReadBack()
    {
        AppSettings &cache = AppSettings::instance();
        App app = listed(QStringLiteral("com.example.read"), QStringLiteral("d"));
        app.icon = QByteArray("own icon");
        // Without an icon argument, the record's own icon bytes are stored.
        cache.saveApp(app);
        QCOMPARE(cache.icon(app.packageName), QByteArray("own icon"));
        // A given icon replaces the record's own one.
        cache.saveApp(app, QByteArray("given icon"));
        QCOMPARE(cache.icon(app.packageName), QByteArray("given icon"));
        QCOMPARE(cache.appName(app.packageName), app.appName);
        QCOMPARE(cache.version(app.packageName), app.version);
        QCOMPARE(cache.size(app.packageName), app.size);
        QCOMPARE(cache.iconName(app.packageName), app.iconName);
        // A freshly saved app reads back false for cyrketVer.
        QCOMPARE(cache.cyrketVer(app.packageName), false);
        QSettings store;
        // The APK path and location are read straight from the settings store, under the keys the
        // cache writes.
        QCOMPARE(store.value(QStringLiteral("apps/com.example.read/aapFile")).toString(), app.apkFile);
        QCOMPARE(store.value(QStringLiteral("apps/com.example.read/location")).toString(), app.location);

        App filled;
        filled.packageName = app.packageName;
        // Only packageName is set; fillFromCache fills the rest, icon included, from the stored
        // entry.
        cache.fillFromCache(filled);
        QCOMPARE(filled.appName, app.appName);
        QCOMPARE(filled.icon, QByteArray("given icon"));
    }

    void packageIndexByFileName()
    {
        AppSettings &cache = AppSettings::instance();
        App app = listed(QStringLiteral("com.example.index"), QStringLiteral("d"));
        cache.saveApp(app, QByteArray("x"));
        // The saved file name maps to its package, while an unknown file name returns the given
        // fallback.
        QCOMPARE(cache.packageForFile(app.fileName, QStringLiteral("fallback")), app.packageName);
        // The same APK under a new file name is unknown until it is read again.
        QCOMPARE(cache.packageForFile(QStringLiteral("com.example.index-2.apk"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
    }

    void sdFolderAndStoreUrlAreEmptyByDefault()
    {
        // Nothing in these tests sets either value, so both read back empty.
        QVERIFY(AppSettings::instance().sdFolder().isEmpty());
        QVERIFY(AppSettings::instance().storeDetailsUrl().isEmpty());
    }
};

LUMBRA_TEST_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
