// The window's decisions, without a window: update date rule, search text,
// the market's menu configuration and which dropped files count as APKs.
#include "support/testmain.h"

#include "window/apkdrop.h"
#include "window/gamesearch.h"
#include "window/menubarconfig.h"
#include "widgets/uiresources.h"
#include "prefs/updatecheckrule.h"

#include <QImage>
#include <QSet>
#include <QTranslator>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// Each slot feeds fixed inputs to a free function or a resource and compares the results. No
// window is built.
class TestWindowRules : public QObject
{
    Q_OBJECT
private slots:
    void updateDue_data();
    void updateDue();
    void recommendation_data();
    void recommendation();
    void searchText();
    void searchUrl_data();
    void searchUrl();
    void menuBar_data();
    void menuBar();
    void droppedFiles();
    void dragText_data();
    void dragText();
    void translations_data();
    void translations();
    void images_data();
    void images();
};

void TestWindowRules::updateDue_data()
{
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<bool>("updateCheck");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<bool>("due");
    // Weekly is due only after more than 7 days: 7 days is not due, 8 is. Daily is due from 2
    // days: 1 is not. Today and future dates are never due. With the reminder off, nothing is due,
    // even 8 days late.
    QTest::newRow("3 days, weekly") << 3 << true << false << false;
    QTest::newRow("3 days, daily") << 3 << true << true << true;
    QTest::newRow("8 days, weekly") << 8 << true << false << true;
    QTest::newRow("8 days, daily") << 8 << true << true << true;
    QTest::newRow("8 days, reminder off") << 8 << false << true << false;
    QTest::newRow("7 days, weekly") << 7 << true << false << false;
    QTest::newRow("1 day, daily") << 1 << true << true << false;
    QTest::newRow("2 days, daily") << 2 << true << true << true;
    QTest::newRow("today") << 0 << true << true << false;
    QTest::newRow("date in the future") << -30 << true << true << false;
}

void TestWindowRules::updateDue()
{
    QFETCH(int, daysAgo);
    QFETCH(bool, updateCheck);
    QFETCH(bool, daily);
    QFETCH(bool, due);
    // A fixed date keeps the rows independent of the clock. A daysAgo of -30 gives a last check 30
    // days after today.
    const QDate today(2026, 12, 13);
    QCOMPARE(updateCheckDue(today.addDays(-daysAgo), today, updateCheck, daily), due);
}

void TestWindowRules::recommendation_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("due");
    // With a phone, any tick is due. Without one, ticks 1 to 10 are not due and tick 11 is.
    QTest::newRow("first tick, phone") << 1 << true << true;
    QTest::newRow("first tick, no phone") << 1 << false << false;
    QTest::newRow("tenth tick, no phone") << 10 << false << false;
    QTest::newRow("eleventh tick, no phone") << 11 << false << true;
    QTest::newRow("fifth tick, phone") << 5 << true << true;
}

void TestWindowRules::recommendation()
{
    QFETCH(int, attempt);
    QFETCH(bool, connected);
    QFETCH(bool, due);
    QCOMPARE(recommendationDue(attempt, connected), due);
}

void TestWindowRules::searchText()
{
    // Ten different characters, each one UTF-16 unit, repeated four times gives 40. The search
    // text keeps the first 30.
    const QString forty = QStringLiteral("一二三四五六七八九十").repeated(4);
    QCOMPARE(forty.size(), 40);
    QCOMPARE(gameSearchText(forty), forty.left(30));
    // Shorter text comes back unchanged, and a null string stays null.
    QCOMPARE(gameSearchText(QStringLiteral("abc")), QStringLiteral("abc"));
    QCOMPARE(gameSearchText(QString()), QString());
}

void TestWindowRules::searchUrl_data()
{
    QTest::addColumn<QString>("text");
    // Each row holds characters that mean something inside a query. & and = split pairs, # starts
    // a fragment, + may be read as a space, and % starts an escape. So "100%25 off" must come back
    // with a literal %25.
    QTest::newRow("plain") << QStringLiteral("racing");
    QTest::newRow("chinese") << QStringLiteral("星辰物语");
    QTest::newRow("ampersand and equals") << QStringLiteral("a&type=app&x=1");
    QTest::newRow("hash") << QStringLiteral("c#");
    QTest::newRow("question mark and plus") << QStringLiteral("what? 1+1");
    QTest::newRow("percent") << QStringLiteral("100%25 off");
}

void TestWindowRules::searchUrl()
{
    QFETCH(QString, text);
    // The base URL ends in a slash. The path must still come out as /pc/misc/search.cgi with no
    // doubled slash.
    const QUrl url = gameSearchUrl(QStringLiteral("http://127.0.0.1:8765/"), text);
    QVERIFY(url.isValid());
    QCOMPARE(url.path(), QStringLiteral("/pc/misc/search.cgi"));
    // A # in the text must be encoded. If it were not, the rest of the text would turn into a
    // fragment.
    QVERIFY(url.fragment().isNull());
    // What a server sees: exactly two parameters, the text intact.
    const QUrlQuery query(url);
    QCOMPARE(query.queryItems().size(), 2);
    // FullyDecoded is needed to compare with the raw text. The default decoding can leave some
    // percent sequences encoded.
    QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), text);
    QCOMPARE(query.queryItemValue(QStringLiteral("type")), QStringLiteral("game"));
    // The type parameter must come last, after q, in the encoded form.
    QVERIFY(url.toString(QUrl::FullyEncoded).endsWith(QStringLiteral("&type=game")));
}

void TestWindowRules::menuBar_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("game");
    QTest::addColumn<bool>("search");
    QTest::addColumn<bool>("apps");
    // "game_recommended" removes the game tab and "app_manager" removes the apps tab.
    QTest::newRow("game and apps")
        << QByteArray(R"({"recommendations":[{"item_name":"game_recommended"},{"item_name":"app_manager"}]})")
        << true << true << false << true;
    // "pc_game_search_box" hides the search yet does not remove the game tab, so names are matched
    // as parts of longer names.
    QTest::newRow("search, as part of a longer name")
        << QByteArray(R"({"recommendations":[{"item_name":"pc_game_search_box","id":3}]})")
        << true << false << true << false;
    QTest::newRow("case matters")
        << QByteArray(R"({"recommendations":[{"item_name":"GAME_RECOMMENDED"}]})") << true << false << false << false;
    QTest::newRow("empty list") << QByteArray(R"({"recommendations":[]})") << true << false << false << false;
    // Numbers, bare strings, null and a non-string item_name are all skipped. Only the final
    // object counts, even though a bare "app_manager" string comes before it.
    QTest::newRow("odd elements are skipped")
        << QByteArray(R"({"recommendations":[1,"app_manager",null,{"item_name":["game_search"]},{"item_name":"app_manager"}]})")
        << true << false << false << true;
    // This row and the ones after it must come back invalid with every flag false: a non-list
    // value, HTML, an empty body, a top-level list, and 100000 unclosed brackets.
    QTest::newRow("no list") << QByteArray(R"({"recommendations":"game_recommended"})") << false << false << false << false;
    QTest::newRow("not json") << QByteArray("<html>502 Bad Gateway</html>") << false << false << false << false;
    QTest::newRow("empty body") << QByteArray() << false << false << false << false;
    QTest::newRow("top level list") << QByteArray(R"([{"item_name":"app_manager"}])") << false << false << false << false;
    QTest::newRow("deep nesting") << QByteArray(100000, '[') << false << false << false << false;
}

void TestWindowRules::menuBar()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(bool, game);
    QFETCH(bool, search);
    QFETCH(bool, apps);
    const MenuBarConfig c = parseMenuBarConfig(body);
    QCOMPARE(c.valid, valid);
    QCOMPARE(c.removeGameTab, game);
    QCOMPARE(c.hideSearch, search);
    QCOMPARE(c.removeAppsTab, apps);
}

void TestWindowRules::droppedFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // ".APK" and ".Apks" show that the suffix is compared without regard to case.
    const QString apk = dir.filePath(QStringLiteral("星辰物语.APK"));
    const QString xapk = dir.filePath(QStringLiteral("星辰物语.xapk"));
    const QString apks = dir.filePath(QStringLiteral("game.Apks"));
    const QString apkm = dir.filePath(QStringLiteral("game.apkm"));
    const QString zip = dir.filePath(QStringLiteral("game.zip"));
    const QString text = dir.filePath(QStringLiteral("readme.txt"));
    // This file is never created, and folder.apk is a directory. Both are rejected, as are .zip,
    // .txt and the non-local URL.
    const QString missing = dir.filePath(QStringLiteral("gone.apk"));
    const QString folder = dir.filePath(QStringLiteral("folder.apk"));
    for (const QString &path : {apk, text, xapk, apks, apkm, zip}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QVERIFY(QDir().mkpath(folder));
    const QList<QUrl> urls{QUrl::fromLocalFile(apk), QUrl::fromLocalFile(missing), QUrl::fromLocalFile(text),
                           QUrl::fromLocalFile(xapk), QUrl::fromLocalFile(zip), QUrl::fromLocalFile(apks),
                           QUrl::fromLocalFile(apkm), QUrl::fromLocalFile(folder),
                           QUrl(QStringLiteral("http://example.invalid/x.apk"))};
    // Only accepted entries are returned, in the order they were dropped.
    QCOMPARE(droppedApkFiles(urls), (QStringList{apk, xapk, apks, apkm}));
    QCOMPARE(droppedApkFiles({}), QStringList());
}

void TestWindowRules::dragText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("apk");
    // The dragged text is judged as it stands. Scheme and suffix case do not matter, trailing CR
    // LF is ignored, and a percent-encoded name is judged by its suffix. "a.xapk.txt" ends in .txt
    // and is rejected.
    QTest::newRow("file apk") << QStringLiteral("file:///tmp/a.apk") << true;
    QTest::newRow("upper case") << QStringLiteral("FILE:///tmp/A.APK") << true;
    QTest::newRow("trailing newline") << QStringLiteral("file:///tmp/a.apk\r\n") << true;
    QTest::newRow("web") << QStringLiteral("http://host/a.apk") << false;
    QTest::newRow("text file") << QStringLiteral("file:///tmp/a.txt") << false;
    QTest::newRow("plain text") << QStringLiteral("hello") << false;
    QTest::newRow("xapk") << QStringLiteral("file:///tmp/%E6%B8%B8%E6%88%8F.xapk") << true;
    QTest::newRow("apks") << QStringLiteral("file:///tmp/a.apks") << true;
    QTest::newRow("apkm upper case") << QStringLiteral("file:///tmp/A.APKM") << true;
    QTest::newRow("set suffix in the middle") << QStringLiteral("file:///tmp/a.xapk.txt") << false;
}

void TestWindowRules::dragText()
{
    QFETCH(QString, text);
    QFETCH(bool, apk);
    QCOMPARE(isApkDragText(text), apk);
}

void TestWindowRules::translations_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // Context and key are the source texts inside cn.qm. "downloadding" is spelled exactly as the
    // key is.
    QTest::newRow("connect_phone") << "MainWindow" << "connect_phone" << QStringLiteral("请将手机用USB连接");
    QTest::newRow("menuMinSize") << "MainWindow" << "menuMinSize" << QStringLiteral("最小化(&N)");
    QTest::newRow("menuOpen") << "MainWindow" << "menuOpen" << QStringLiteral("打开手机助手(&N)");
    QTest::newRow("menuExit") << "MainWindow" << "menuExit" << QStringLiteral("退出(&Q)");
    QTest::newRow("wait_download") << "AppItem" << "wait_download" << QStringLiteral("等待下载...");
    QTest::newRow("downloadding") << "AppItem" << "downloadding" << QStringLiteral("正在下载");
    QTest::newRow("pause_download") << "AppItem" << "pause_download" << QStringLiteral("暂停下载");
    QTest::newRow("failedInstall") << "AppItem" << "failedInstall" << QStringLiteral("安装失败");
}

void TestWindowRules::translations()
{
    QFETCH(QString, context);
    QFETCH(QString, key);
    QFETCH(QString, text);
    // A fresh translator for each row, loaded but never installed. Translators installed on the
    // application play no part.
    QTranslator catalogue;
    QVERIFY(catalogue.load(QStringLiteral(":/Resources/cn.qm")));
    QCOMPARE(catalogue.translate(context.toLatin1(), key.toLatin1()), text);
}

void TestWindowRules::images_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("help-main-normal") << "help-main-normal.png" << QSize(544, 278);
    QTest::newRow("step1") << "step1.png" << QSize(400, 20);
    QTest::newRow("wizard1") << "wizard1.png" << QSize(300, 150);
    QTest::newRow("wizard4") << "wizard4.png" << QSize(100, 60);
    QTest::newRow("wizard7") << "wizard7.png" << QSize(100, 60);
    QTest::newRow("driver_progress") << "driver_progress.png" << QSize(100, 8);
    QTest::newRow("ok") << "ok.png" << QSize(12, 12);
    QTest::newRow("help-settings") << "help-settings.png" << QSize(12, 12);
    QTest::newRow("icon.ico") << "icon.ico" << QSize(32, 32);
    QTest::newRow("default_app_icon") << "default_app_icon.png" << QSize(60, 60);
}

void TestWindowRules::images()
{
    QFETCH(QString, name);
    QFETCH(QSize, minimum);
    // Called before the image is loaded so that the ":/Resources/" paths are available.
    initUiResources();
    const QImage image(QStringLiteral(":/Resources/") + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    QVERIFY(image.width() >= minimum.width() && image.height() >= minimum.height());
    // Drawn artwork, not a flat fill: more than a handful of colours.
    QSet<QRgb> colours;
    // Steps of a sixteenth of each side, at least 1, give a grid of about 16 by 16 points. For
    // 544x278, the steps are 34 and 17, which gives 16 × 17 = 272 samples. For a 12x12 image, the
    // step is 1, so all 144 pixels are read.
    for (int y = 0; y < image.height(); y += qMax(1, image.height() / 16))
        for (int x = 0; x < image.width(); x += qMax(1, image.width() / 16))
            colours.insert(image.pixel(x, y));
    // At least four distinct colours must be found among the samples.
    QVERIFY(colours.size() > 3);
}

LUMBRA_TEST_MAIN(TestWindowRules)
#include "tst_windowrules.moc"
