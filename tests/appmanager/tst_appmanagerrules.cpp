/*
 * Checks the app manager's window-free rules: grid paging, cell labels, market update and
 * recommendation answers, the update request body, the name filter, icon decoding and the reading
 * of phone command output. Most checks pair a _data table with a slot that fetches each row and
 * compares one call's result. Two helpers build PNG bytes: a real red picture saved through
 * QImage, and a hand-built file whose header claims a huge size but carries almost no pixel data,
 * so the icon code's refusal to decode it can be timed.
 */
#include "apps/appentry.h"
#include "apps/appmanagerrules.h"
#include "support/testmain.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace AppManagerRules;

namespace {

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, which every PNG chunk carries. 0u -
// (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is xored in
// only for odd values, without a branch. The register starts at all ones and is inverted at the
// end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores lengths, sizes and CRCs big-endian, so the highest byte goes first; 13 becomes 00 00
// 00 0D.
QByteArray be32(quint32 v)
{
    QByteArray out(4, 0);
    for (int i = 0; i < 4; ++i)
        out[i] = char(v >> (24 - 8 * i));
    return out;
}

// A PNG whose header claims side x side pixels, with almost no data behind it.
QByteArray claimedPng(quint32 side)
{
    // The IHDR data is 13 bytes: width and height of four bytes each, then bit depth 8, colour
    // type 2 and three zero method fields; that is why 13 is written as its length.
    QByteArray ihdr = "IHDR" + be32(side) + be32(side) + QByteArray("\x08\x02\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Each chunk's CRC covers its type and data but not its length, so the CRC is taken over ihdr,
    // which starts with the type.
    png += be32(13) + ihdr + be32(crc32(ihdr));
    // Eight bytes of image data, far fewer than side x side pixels need, so only the header
    // promises a large picture.
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    png += be32(8) + idat + be32(crc32(idat));
    // IEND has no data, so its length is zero and its CRC covers the four type letters alone.
    png += be32(0) + QByteArray("IEND") + be32(crc32("IEND"));
    return png;
}

QByteArray redPng(int side)
{
    // A real PNG of solid red. The test compares its centre pixel after scaling and also checks
    // the stored bytes against a second call, which gives the same output.
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The app manager's decisions without a window.
class TestAppManagerRules : public QObject
{
    Q_OBJECT

private slots:
    // The rows imply 5 columns and 4 rows, so 20 cells per page. Index 299 gives page 299 / 20 =
    // 14; the rest 19 gives row 19 / 5 = 3 and column 19 % 5 = 4.
    void paging_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("first") << 0 << 0 << 0 << 0;
        QTest::newRow("end of first row") << 4 << 0 << 0 << 4;
        QTest::newRow("second row") << 5 << 0 << 1 << 0;
        QTest::newRow("twentieth") << 19 << 0 << 3 << 4;
        QTest::newRow("twenty-first starts page two") << 20 << 1 << 0 << 0;
        QTest::newRow("three hundredth") << 299 << 14 << 3 << 4;
    }
    void paging()
    {
        QFETCH(int, index);
        QFETCH(int, page);
        QFETCH(int, row);
        QFETCH(int, column);
        QCOMPARE(pageOf(index), page);
        QCOMPARE(rowOf(index), row);
        QCOMPARE(columnOf(index), column);
    }

    // The page count rounds up: 21 apps need 2 pages, 300 need 15, and an empty list needs no
    // page.
    void pageCounts()
    {
        QCOMPARE(pageCount(0), 0);
        QCOMPARE(pageCount(1), 1);
        QCOMPARE(pageCount(20), 1);
        QCOMPARE(pageCount(21), 2);
        QCOMPARE(pageCount(300), 15);
    }

    // Labels are cut to 14 UTF-16 units; "Super Long App" is the first 14 characters of the Latin
    // name.
    void cellLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << QStringLiteral("微信") << QStringLiteral("微信");
        QTest::newRow("exactly 14") << QStringLiteral("一二三四五六七八九十一二三四")
                                    << QStringLiteral("一二三四五六七八九十一二三四");
        QTest::newRow("long Chinese") << QStringLiteral("一二三四五六七八九十一二三四五六七八")
                                      << QStringLiteral("一二三四五六七八九十一二三四");
        QTest::newRow("long Latin") << QStringLiteral("Super Long Application Name")
                                    << QStringLiteral("Super Long App");
        // An emoji is two UTF-16 units: the cut never leaves half of it.
        QTest::newRow("pair at the cut") << (QStringLiteral("abcdefghijklm") + QString::fromUtf8("\xF0\x9F\x8E\xAE") + "x")
                                         << QStringLiteral("abcdefghijklm");
        QTest::newRow("empty") << QString() << QString();
    }
    void cellLabels()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(cellLabel(name), shown);
    }

    // Each expected offer is written as slug|url|version. The first row shows that the channel is
    // added with "?" even when the address already has a query.
    void updateAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("offers"); // slug|url|version
        const QString url = QStringLiteral("http://m.example/d.cgi?gameId=1");
        QTest::newRow("upgrade gets the channel")
            << QByteArray("[{\"slug\":\"a.b\",\"upgrade\":true,\"download_url\":\"http://m.example/d.cgi?gameId=1\",\"version_name\":\"2.0\"}]")
            << true << QStringList{"a.b|" + url + "?marketChannel=pc-1|2.0"};
        QTest::newRow("channel appended once")
            << QByteArray("[{\"slug\":\"a.b\",\"upgrade\":true,\"download_url\":\"http://m.example/x.apk?marketChannel=pc-1\",\"version_name\":\"3\"}]")
            << true << QStringList{"a.b|http://m.example/x.apk?marketChannel=pc-1|3"};
        // Only a JSON true in upgrade makes an offer; false, the text "true" and a missing flag
        // give none, yet the answer still counts as parsed.
        QTest::newRow("no upgrade, text true, missing flag")
            << QByteArray("[{\"slug\":\"a\",\"upgrade\":false,\"download_url\":\"http://m/x\"},{\"slug\":\"b\",\"upgrade\":\"true\",\"download_url\":\"http://m/x\"},{\"slug\":\"c\",\"download_url\":\"http://m/x\"}]")
            << true << QStringList{};
        QTest::newRow("numeric version name")
            << QByteArray("[{\"slug\":\"n\",\"upgrade\":true,\"download_url\":\"https://m/x\",\"version_name\":2}]")
            << true << QStringList{"n|https://m/x?marketChannel=pc-1|2"};
        // Entries without a slug, without an address, or whose address is not http or https are
        // dropped.
        QTest::newRow("no slug or no web address")
            << QByteArray("[{\"upgrade\":true,\"download_url\":\"http://m/x\"},{\"slug\":\"f\",\"upgrade\":true,\"download_url\":\"file:///etc/passwd\"},{\"slug\":\"g\",\"upgrade\":true}]")
            << true << QStringList{};
        QTest::newRow("object, not a list") << QByteArray("{\"slug\":\"a\"}") << false << QStringList{};
        QTest::newRow("garbage") << QByteArray("<html>") << false << QStringList{};
        QTest::newRow("empty") << QByteArray() << false << QStringList{};
    }
    void updateAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QStringList, offers);
        // parsed starts as the opposite of the expected value, so the comparison fails if
        // parseUpdateAnswer never sets it.
        bool parsed = !ok;
        QStringList got;
        for (const UpdateOffer &o : parseUpdateAnswer(body, &parsed))
            got << o.slug + "|" + o.downloadUrl + "|" + o.versionName;
        QCOMPARE(parsed, ok);
        QCOMPARE(got, offers);
    }

    void updateBody()
    {
        // Each triple becomes one object with id, slug and version, in the same order; the second
        // shows that the id is passed through as given, even when it equals the package.
        const QByteArray body = updateRequestBody({{"233812", "com.game.star", 20}, {"com.tool", "com.tool", 3}});
        const QJsonArray list = QJsonDocument::fromJson(body).array();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toObject().value("id").toString(), QStringLiteral("233812"));
        QCOMPARE(list.at(0).toObject().value("slug").toString(), QStringLiteral("com.game.star"));
        QCOMPARE(list.at(0).toObject().value("version").toInt(), 20);
        QCOMPARE(list.at(1).toObject().value("id").toString(), QStringLiteral("com.tool"));
    }

    // Thirty playable games plus one entry without an address placed first: the result skips that
    // entry and keeps 20. Size 2 * 1048576 bytes is shown as "2.0 M", and the channel is appended
    // to the download address.
    void recommendations()
    {
        QJsonArray items;
        for (int i = 0; i < 30; ++i) {
            QJsonObject game{{"name", QStringLiteral("游戏%1").arg(i)}, {"size", 1048576 * 2},
                             {"download_url", QStringLiteral("http://m/d?id=%1").arg(i)},
                             {"version_name", "1.0"}, {"version", i}, {"description", "好玩"},
                             {"icon_url", QStringLiteral("http://m/i/%1.png").arg(i)}};
            items.append(QJsonObject{{"data_game", game}});
        }
        items.insert(0, QJsonObject{{"data_game", QJsonObject{{"name", "无地址"}}}});
        const QByteArray body = QJsonDocument(QJsonObject{{"recommendations", items}}).toJson();
        const QList<Recommendation> games = parseRecommendations(body);
        QCOMPARE(games.size(), 20);
        QCOMPARE(games.first().app.appName, QStringLiteral("游戏0"));
        QCOMPARE(games.first().app.downloadUrl, QStringLiteral("http://m/d?id=0?marketChannel=pc-1"));
        QCOMPARE(games.first().app.size, QStringLiteral("2.0 M"));
        QCOMPARE(games.first().description, QStringLiteral("好玩"));
        QCOMPARE(games.first().iconUrl, QStringLiteral("http://m/i/0.png"));
        QCOMPARE(games.at(5).app.versionCode, qint16(5));
        // Text that is not JSON and a recommendations value that is not a list both give an empty
        // result rather than a failure.
        QVERIFY(parseRecommendations("not json").isEmpty());
        QVERIFY(parseRecommendations("{\"recommendations\":\"x\"}").isEmpty());
    }

    // The filter is trimmed, matches part of the label or the package without regard to case, and
    // a blank filter shows everything.
    void filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty shows all") << QString() << true;
        QTest::newRow("blanks show all") << QStringLiteral("   ") << true;
        QTest::newRow("label part") << QStringLiteral("消消") << true;
        QTest::newRow("package part, any case") << QStringLiteral("GAME.Cand") << true;
        QTest::newRow("surrounding blanks ignored") << QStringLiteral(" 萌宠 ") << true;
        QTest::newRow("no match") << QStringLiteral("赛车") << false;
    }
    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(bool, shown);
        QCOMPARE(matchesFilter(QStringLiteral("萌宠消消乐"), QStringLiteral("com.game.candy"), filter), shown);
    }

    // Icons are shown at 60 x 60; a picture that claims a giant size is never
    // decoded, and an unreadable one shows the default icon.
    void iconBytes()
    {
        // The default icon is scaled to 60 x 60 in the same way, so a fallback can be compared
        // pixel for pixel.
        const QImage fallback = QImage(QStringLiteral(":/Resources/default_app_icon.png"))
                                    .scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        AppEntry entry;
        entry.setIconBytes(redPng(16));
        QCOMPARE(entry.icon.size(), QSize(60, 60));
        QCOMPARE(QColor(entry.icon.pixel(30, 30)), QColor(Qt::red));
        // The entry keeps the raw bytes besides the scaled picture.
        QCOMPARE(entry.app.icon, redPng(16));
        QVERIFY(!entry.pixmap.isNull());

        QElapsedTimer clock;
        clock.start();
        // The header claims 20000 x 20000 pixels; finishing within a second shows the picture is
        // refused before a full decode, and the entry falls back to the default icon.
        entry.setIconBytes(claimedPng(20000));
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(entry.icon.convertToFormat(QImage::Format_ARGB32), fallback.convertToFormat(QImage::Format_ARGB32));
        entry.setIconBytes("not a picture");
        QCOMPARE(entry.icon.convertToFormat(QImage::Format_ARGB32), fallback.convertToFormat(QImage::Format_ARGB32));
    }

    void phoneAnswers()
    {
        // The first "package:" line with an absolute path wins; the trailing CR and LF are dropped
        // and lines without the prefix are skipped.
        QCOMPARE(apkPathFromPmPath("package:/data/app/com.a-1/base.apk\r\n"), QStringLiteral("/data/app/com.a-1/base.apk"));
        QCOMPARE(apkPathFromPmPath("WARNING: linker\npackage:/system/app/A.apk\npackage:/data/app/B.apk\n"),
                 QStringLiteral("/system/app/A.apk"));
        QCOMPARE(apkPathFromPmPath(""), QString());
        // A path that is not absolute, or output with no package line, gives an empty string.
        QCOMPARE(apkPathFromPmPath("package:relative.apk"), QString());
        QCOMPARE(apkPathFromPmPath("Error: unknown command"), QString());

        // The size is read from both ls layouts, with and without a link count; error text or an
        // empty line gives -1.
        QCOMPARE(sizeFromLsLine("-rw-r--r--    1 system   system       12345 Jan 02 03:04 /data/app/a.apk\n"), 12345);
        QCOMPARE(sizeFromLsLine("-rw-r--r-- 1 system system 777 2024-01-02 03:04 /data/app/a.apk"), 777);
        QCOMPARE(sizeFromLsLine("-rw-r--r-- system system 4096 2013-01-02 03:04 a.apk"), 4096);
        QCOMPARE(sizeFromLsLine("ls: /x: No such file or directory"), -1);
        QCOMPARE(sizeFromLsLine(""), -1);

        QCOMPARE(exportFileName("com.a.b", "1.2"), QStringLiteral("com.a.b_1.2.apk"));
        QCOMPARE(exportFileName("com.a.b", ""), QStringLiteral("com.a.b.apk"));
        // Path signs and blanks in the version are replaced, so the name can never climb out of
        // the export folder.
        QCOMPARE(exportFileName("com.a.b", "../../etc/x y"), QStringLiteral("com.a.b__.._etc_x_y.apk"));
        QVERIFY(!exportFileName("com.a", "/../..").contains('/'));
        // The suffix defaults to .apk and can be given, as here for a bundle.
        QCOMPARE(exportFileName("com.a.b", "1.2", QStringLiteral(".apks")), QStringLiteral("com.a.b_1.2.apks"));
    }

    // An app installed in several parts lists them all in one folder.
    void splitPaths_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("one APK") << "package:/data/app/com.a-1/base.apk\n" << QStringList{"/data/app/com.a-1/base.apk"};
        QTest::newRow("base and splits")
            << "package:/data/app/~~x==/com.a-y==/base.apk\r\npackage:/data/app/~~x==/com.a-y==/split_config.arm64_v8a.apk\r\n"
               "package:/data/app/~~x==/com.a-y==/split_config.xxhdpi.apk\r\n"
            << QStringList{"/data/app/~~x==/com.a-y==/base.apk", "/data/app/~~x==/com.a-y==/split_config.arm64_v8a.apk",
                           "/data/app/~~x==/com.a-y==/split_config.xxhdpi.apk"};
        QTest::newRow("another folder left out")
            << "package:/data/app/com.a-1/base.apk\npackage:/system/app/B.apk\npackage:/data/app/com.a-1/sub/x.apk\n"
            << QStringList{"/data/app/com.a-1/base.apk"};
        QTest::newRow("listed twice") << "package:/data/app/a/base.apk\npackage:/data/app/a/base.apk\n"
                                      << QStringList{"/data/app/a/base.apk"};
        QTest::newRow("nothing") << "Error: unknown command" << QStringList();
    }
    void splitPaths()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, paths);
        QCOMPARE(apkPathsFromPmPath(output), paths);
    }

    // base.apk maps to base-master; split_config.X to base-X; split_NAME to NAME-master; and
    // split_NAME.config.X to NAME-X. Only the file name counts, not the folder.
    void bundleEntries_data()
    {
        QTest::addColumn<QString>("onPhone");
        QTest::addColumn<QString>("entry");
        QTest::newRow("base") << "/data/app/a/base.apk" << "splits/base-master.apk";
        QTest::newRow("processor") << "/data/app/a/split_config.arm64_v8a.apk" << "splits/base-arm64_v8a.apk";
        QTest::newRow("language") << "split_config.zh.apk" << "splits/base-zh.apk";
        QTest::newRow("feature module") << "split_levels.apk" << "splits/levels-master.apk";
        QTest::newRow("feature's density") << "split_levels.config.xhdpi.apk" << "splits/levels-xhdpi.apk";
        // Blanks and other odd characters become underscores: "a b$" turns into "a_b_".
        QTest::newRow("odd characters replaced") << "/data/app/a/split_config.a b$.apk" << "splits/base-a_b_.apk";
    }
    void bundleEntries()
    {
        QFETCH(QString, onPhone);
        QFETCH(QString, entry);
        QCOMPARE(bundleEntryName(onPhone), entry);
    }
};

LUMBRA_TEST_MAIN(TestAppManagerRules)
#include "tst_appmanagerrules.moc"
