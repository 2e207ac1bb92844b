/*
 * Tests the pure protocol helpers one by one. It covers the request texts for each agent command,
 * the per-command reply limits, the APK digest and package checks, and the parsing of adb forward
 * output, df output and the agent's port file. It also covers the readers of the agent's handshake
 * and app list and of the market's game lookups. Each *_data slot fills a table whose rows QTest
 * runs through the slot of the same name. parsed() turns literal JSON into the QVariant these
 * readers take. No state is shared between slots, so they run in any order.
 */
#include "app/json.h"
#include "app/paths.h"
#include "app/replylimit.h"
#include "apps/agentprotocol.h"
#include "support/testmain.h"

using namespace AgentProtocol;

// The texts sent to the agent and the market, and how their replies are read.
class TestAgentProtocol : public QObject
{
    Q_OBJECT

    static QVariant parsed(const char *json)
    {
        // ok starts false so that a parse that never sets it still counts as failed.
        bool ok = false;
        const QVariant value = Json::parse(QString::fromUtf8(json), ok);
        // A failed parse yields an invalid QVariant, not a partial value, so the readers below see
        // the same input as the QVariant() cases in handshake() and appListNotAList().
        return ok ? value : QVariant();
    }

private slots:
    // Each row pairs a command and its param with the exact bytes expected, spacing included, so
    // any change in layout or key order in request() fails here. Only Icon carries a param; the
    // other rows pass an empty QString and expect no "param" member at all.
    void requestText_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("connect") << int(Connect) << QString()
                                 << QByteArray(R"({ "commond" : "cmd_connect", "sig" : "qmx-client-5037" })");
        QTest::newRow("version") << int(AndroidVersion) << QString()
                                 << QByteArray(R"({ "commond" : "cmd_genAndroidVersion", "sig" : "qmx-client-5037" })");
        QTest::newRow("list") << int(AppList) << QString()
                              << QByteArray(R"({ "commond" : "cmd_genAppList", "sig" : "qmx-client-5037" })");
        QTest::newRow("icon") << int(Icon) << QStringLiteral("com.example.bird")
                              << QByteArray(R"({ "commond" : "cmd_genIcon", "param" : "com.example.bird", "sig" : "qmx-client-5037" })");
        // The package name holds quotes and a second "commond" key. The expected text escapes
        // every quote with a backslash, so the whole name stays inside the param string and cannot
        // add a member of its own to the request.
        QTest::newRow("icon, hostile name") << int(Icon) << QStringLiteral("a\", \"commond\" : \"x")
                                            << QByteArray("{ \"commond\" : \"cmd_genIcon\", \"param\" : \"a\\\", \\\"commond\\\" : \\\"x\", "
                                                          "\"sig\" : \"qmx-client-5037\" }");
        QTest::newRow("close") << int(Close) << QString()
                               << QByteArray(R"({ "commond" : "cmd_close", "sig" : "qmx-client-5037" })");
    }

    void requestText()
    {
        QFETCH(int, command);
        QFETCH(QString, param);
        QFETCH(QByteArray, text);
        // The command column holds the enum as int, so it is cast back to Command before the call.
        QCOMPARE(request(Command(command), param), text);
    }

    void limits()
    {
        // Per-read limits grow with the size a reply can reach: 1024 bytes for the short replies,
        // 102400 (100 KiB) for the list and 10485760 (10 MiB) for one icon.
        QCOMPARE(replyLimit(Connect), 1024);
        QCOMPARE(replyLimit(AndroidVersion), 1024);
        QCOMPARE(replyLimit(AppList), 102400);
        QCOMPARE(replyLimit(Icon), 10485760);
        // A whole reply may take many reads: a list of about a thousand apps
        // is well over one.
        QVERIFY(replyTotalLimit(AppList) >= 4 * 1024 * 1024);
        // The list's total of 4 * 1024 * 1024 = 4194304 bytes is about forty-one reads at its
        // per-read limit. For Icon and Connect the total must be at least one read's limit, or a
        // reply that fits one read would still be cut.
        QVERIFY(replyTotalLimit(Icon) >= replyLimit(Icon));
        QVERIFY(replyTotalLimit(Connect) >= replyLimit(Connect));
    }

    // Whether the downloaded agent APK may go on the phone as far as its
    // bytes go: a stated digest must match; the market states none today, and
    // then the package check decides (agentPackage below).
    void agentApkTrust_data()
    {
        // The downloaded file's actual SHA-256 in every row, as 64 lowercase hex digits.
        const QString digest = QStringLiteral("3a67e47c54edd3733469ee0c38c56be5308f6e2f8cc360ec342d4410f085e1fc");
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("trusted");
        // The statement form the market would send: an object whose sha256 member holds the digest
        // as text.
        const QString matching = QStringLiteral("{\"sha256\": \"%1\"}").arg(digest);
        // Blanks around the value and capital letters must both be ignored when the stated and
        // actual digests are compared.
        const QString upper = QStringLiteral("{\"sha256\": \" %1 \"}").arg(digest.toUpper());
        // 64 'b' characters are valid hex of the right length but not the actual digest. This is
        // the only row expected to be refused.
        const QString other = QStringLiteral("{\"sha256\": \"%1\"}").arg(QString(64, 'b'));
        QTest::newRow("stated") << digest << matching << true;
        QTest::newRow("stated in capitals with blanks") << digest << upper << true;
        QTest::newRow("another digest") << digest << other << false;
        // An empty statement skips statedSha256 in agentApkTrust and passes an empty QString on,
        // which must be accepted.
        QTest::newRow("nothing stated") << digest << QString() << true;
        // A statement that names no usable digest states nothing.
        QTest::newRow("too short") << digest << QStringLiteral("{\"sha256\": \"%1\"}").arg(digest.left(63)) << true;
        // 'g' is not a hex digit, so 64 of them name no digest and are treated as no statement.
        QTest::newRow("not hex") << digest << QStringLiteral("{\"sha256\": \"%1\"}").arg(QString(64, 'g')) << true;
        // A digest given as a JSON number, or a top-level list in place of an object, likewise
        // states nothing and leaves the APK trusted.
        QTest::newRow("a number") << digest << QStringLiteral("{\"sha256\": 12}") << true;
        QTest::newRow("a list") << digest << QStringLiteral("[\"%1\"]").arg(digest) << true;
    }

    void agentApkTrust()
    {
        QFETCH(QString, actual);
        QFETCH(QString, statement);
        QFETCH(bool, trusted);
        // statedSha256 runs only when there is a statement. Its result, empty or a digest, goes to
        // agentApkRefusal, whose empty return means the APK may go on the phone.
        const QString refusal =
            agentApkRefusal(actual, statement.isEmpty() ? QString() : statedSha256(parsed(statement.toUtf8().constData())));
        QCOMPARE(refusal.isEmpty(), trusted);
        // A refusal must carry the user-facing text that agentApkChecked in the client test also
        // looks for in agentApkRefused.
        if (!trusted)
            QVERIFY2(refusal.contains(QStringLiteral("没有安装")), qPrintable(refusal));
    }

    // Only the exact package name passes. A longer name that merely starts with it is refused, and
    // so is an empty name, which stands for a package that could not be read.
    void agentPackage_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the agent") << "cn.qmx.market" << true;
        QTest::newRow("another app") << "com.example.other" << false;
        QTest::newRow("a prefix of it") << "cn.qmx.market.evil" << false;
        QTest::newRow("unreadable") << "" << false;
    }
    void agentPackage()
    {
        QFETCH(QString, package);
        QFETCH(bool, accepted);
        // An empty refusal means the package is accepted. Otherwise the text must hold the message
        // that otherPackageRefused also expects, next to the refused package name.
        const QString refusal = agentPackageRefusal(package);
        QCOMPARE(refusal.isEmpty(), accepted);
        if (!accepted)
            QVERIFY2(refusal.contains(QStringLiteral("不是手机助手的安装包")), qPrintable(refusal));
    }

    // Only a port adb says it bound is taken for the agent's.
    void forwardResult_data()
    {
        // requested 0 means adb chooses the port and prints it, so the number is read from output.
        // A nonzero requested port is taken on exit code 0 alone, whatever the output says.
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("port");
        QTest::newRow("chosen by adb") << 0 << 0 << "38417\n" << 38417;
        // Status lines from a freshly started adb server can come before the number; the row
        // expects the number after them to be found.
        QTest::newRow("chosen after a server start") << 0 << 0 << "* daemon started successfully\n38417" << 38417;
        QTest::newRow("fixed, bound") << 4399 << 0 << "" << 4399;
        QTest::newRow("fixed, held by another program") << 4399 << 1
                                                        << "adb: error: cannot bind listener: Address already in use" << 0;
        QTest::newRow("chosen, failed") << 0 << 1 << "adb: error: device offline" << 0;
        // With no number, or one above the 16-bit port range such as 70000, the result is 0, the
        // value every failed row expects.
        QTest::newRow("chosen, no number") << 0 << 0 << "" << 0;
        QTest::newRow("chosen, out of range") << 0 << 0 << "70000" << 0;
        // Exit code -1, as the row named not run passes, refuses even a fixed port.
        QTest::newRow("not run") << 4399 << -1 << "" << 0;
    }
    void forwardResult()
    {
        QFETCH(int, requested);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(int, port);
        // The requested port is narrowed to quint16 for the call and the result widened to int for
        // the comparison; 0 means no forward.
        QCOMPARE(int(forwardedPort(quint16(requested), exitCode, output)), port);
    }

    // Only the start of a peer's body reaches the log, never a broken character.
    void excerpt()
    {
        // A body of at most 1024 bytes passes unchanged, as both "short" and exactly 1024 'x'
        // show.
        QCOMPARE(logExcerpt("short"), QStringLiteral("short"));
        const QByteArray exact(1024, 'x');
        QCOMPARE(logExcerpt(exact), QString::fromLatin1(exact));
        // 5000 bytes are cut to their first 1024, followed by a note of the full size. The whole
        // excerpt stays under 1100 characters.
        const QString cut = logExcerpt(QByteArray(5000, 'y'));
        QVERIFY(cut.startsWith(QString(1024, 'y')));
        QVERIFY2(cut.endsWith(QStringLiteral("(5000 bytes)")) && cut.size() < 1100, qPrintable(cut.right(40)));
        // Three bytes a character: 1024 falls inside the 342nd.
        const QString chinese = logExcerpt(QString(400, QChar(0x6e38)).toUtf8());
        // 341 whole characters take 1023 bytes, so the partial 342nd is dropped rather than
        // decoded as U+FFFD. A blank then separates the text from the size note.
        QVERIFY(chinese.startsWith(QString(341, QChar(0x6e38)) + QLatin1Char(' ')));
        QVERIFY(!chinese.contains(QChar::ReplacementCharacter));
    }

    void sdPath_data()
    {
        QTest::addColumn<QString>("df");
        QTest::addColumn<QString>("path");
        // Only the path on a line is taken. The header and the /system line name no SD folder, so
        // the /mnt/sdcard line's path comes back without its size columns.
        QTest::newRow("mnt sdcard") << QStringLiteral("Filesystem Size\n/system 1204M\n/mnt/sdcard 7580M 2355M\n")
                                    << QStringLiteral("/mnt/sdcard");
        // When several lines name an SD folder, the last one listed wins; capital letters, as in
        // SDCARD0, still count.
        QTest::newRow("last wins") << QStringLiteral("/mnt/sdcard 1M\n/storage/SDCARD0 2M\n")
                                   << QStringLiteral("/storage/SDCARD0");
        // With no match, or empty output, the default comes back with its trailing slash.
        // portFileFolder in the client test relies on this for the path with a double slash.
        QTest::newRow("none") << QStringLiteral("/data 5955M\n/cache 123M\n") << QStringLiteral("/mnt/sdcard/");
        QTest::newRow("empty") << QString() << QStringLiteral("/mnt/sdcard/");
        // A field that mentions sdcard but does not start with a slash is skipped, so the earlier
        // /mnt/sdcard stands.
        QTest::newRow("not a path") << QStringLiteral("/mnt/sdcard 1M\n--sdcard-option x\n")
                                    << QStringLiteral("/mnt/sdcard");
    }

    void sdPath()
    {
        QFETCH(QString, df);
        QFETCH(QString, path);
        QCOMPARE(sdPathFromDf(df), path);
    }

    void port_data()
    {
        // portFromFile accepts one decimal number that fits a port, with blanks and line ends
        // around it. Every other text in these rows gives 0.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << QByteArray("40123") << 40123;
        QTest::newRow("line end") << QByteArray("40123\n") << 40123;
        // Leading blanks and a Windows line end are both trimmed.
        QTest::newRow("blanks") << QByteArray("  8080 \r\n") << 8080;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("letters") << QByteArray("12ab") << 0;
        QTest::newRow("negative") << QByteArray("-5") << 0;
        QTest::newRow("too big") << QByteArray("70000") << 0;
        // A number far beyond any integer type must give 0, not a value wrapped by overflow.
        QTest::newRow("huge") << QByteArray("99999999999999999999999") << 0;
        // Two numbers are refused rather than taking the first.
        QTest::newRow("two numbers") << QByteArray("80 81") << 0;
        // The explicit length keeps the leading NUL byte, which a C string would end at.
        QTest::newRow("binary") << QByteArray("\x00\xff", 2) << 0;
    }

    void port()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, port);
        QCOMPARE(int(portFromFile(text)), port);
    }

    void handshake()
    {
        // Only an object whose server-sig equals the expected text is a handshake. A different
        // signature, the same text inside a list, and an invalid QVariant (a failed parse) are all
        // rejected.
        QVERIFY(isAgentHandshake(parsed(R"({"server-sig":"qmx-server-5037"})")));
        QVERIFY(!isAgentHandshake(parsed(R"({"server-sig":"qmx-server-5038"})")));
        QVERIFY(!isAgentHandshake(parsed(R"(["qmx-server-5037"])")));
        QVERIFY(!isAgentHandshake(QVariant()));
    }

    void appList()
    {
        // Nine elements mix a size of 0, the agent's own package, a large app, a repeated package,
        // negative numbers, numbers given as strings, an empty package, a bare number and an entry
        // without iconName.
        const QVariant reply = parsed(
            R"([{"name":"零","iconName":"com.zero","size":0,"versionName":"1.0","version":3},)"
            R"({"name":"自己","iconName":"cn.qmx.market","size":5,"versionName":"1","version":1},)"
            R"({"name":"大","iconName":"com.big","size":3145728,"versionName":"2.0","version":70000},)"
            R"({"name":"again","iconName":"com.zero","size":9},)"
            R"({"name":"neg","iconName":"com.neg","size":-5,"version":-2},)"
            R"({"name":"text","iconName":"com.text","size":"2048","version":"7"},)"
            R"({"iconName":""}, 5, {"name":"no package"}])");
        // count and valid start at values appsFromList must overwrite, so the test sees that both
        // are written.
        int count = -1;
        bool valid = false;
        const QList<ListedApp> apps = appsFromList(reply, "ICON", &count, &valid);
        QVERIFY(valid);
        // count covers every element of the reply, all nine, including the number 5, the entries
        // without a package, the repeat and the agent itself; only four become apps.
        QCOMPARE(count, 9);
        QStringList packages;
        for (const ListedApp &a : apps)
            packages << a.app.packageName;
        // Apps keep reply order. Dropped are the agent's own package, the second com.zero (the
        // first one wins), the empty package, the bare number and the entry without iconName.
        QCOMPARE(packages, (QStringList{"com.zero", "com.big", "com.neg", "com.text"}));
        // A size of 0 shows the same placeholder text as the negative size of apps[2], not zero
        // bytes.
        QCOMPARE(apps[0].app.size, QStringLiteral("未知"));
        QCOMPARE(apps[0].app.appName, QStringLiteral("零"));
        QCOMPARE(apps[0].app.version, QStringLiteral("1.0"));
        QCOMPARE(apps[0].versionCode, 3);
        QCOMPARE(apps[0].app.icon, QByteArray("ICON"));
        // A size is formatted by formatSize from its decimal text, so 3145728 must match
        // formatSize("3145728").
        QCOMPARE(apps[1].app.size, formatSize("3145728"));
        QCOMPARE(apps[1].versionCode, 70000);
        QCOMPARE(apps[2].app.size, QStringLiteral("未知"));
        // The negative version code -2 becomes 0.
        QCOMPARE(apps[2].versionCode, 0);
        // Size and version given as JSON strings, "2048" and "7", are read as numbers.
        QCOMPARE(apps[3].app.size, formatSize("2048"));
        QCOMPARE(apps[3].versionCode, 7);
    }

    void appListNotAList()
    {
        int count = -1;
        bool valid = true;
        // An object instead of a list yields no apps, valid false and count 0.
        QVERIFY(appsFromList(parsed(R"({"iconName":"com.x"})"), {}, &count, &valid).isEmpty());
        QVERIFY(!valid);
        QCOMPARE(count, 0);
        // An invalid QVariant, as from a failed parse, also sets valid false.
        QVERIFY(appsFromList(QVariant(), {}, &count, &valid).isEmpty());
        QVERIFY(!valid);
    }

    void lookup()
    {
        ListedApp a;
        a.app.packageName = QStringLiteral("com.a");
        a.versionCode = 12;
        // The market lookup body lists each app as slug and version in this fixed spacing.
        QCOMPARE(lookupBody({a}), QByteArray(R"([ { "slug" : "com.a", "version" : 12 } ])"));
        // An empty list still yields brackets, with two blanks between them.
        QCOMPARE(lookupBody({}), QByteArray("[  ]"));
    }

    void games()
    {
        // Kept are only elements with a string slug and an id: com.c lacks an id, {"id":5} a slug,
        // {"slug":3} has a number for a slug, and "x" is no object.
        const QList<KnownGame> known = knownGames(parsed(
            R"([{"slug":"com.a","id":233812,"size":"12.5M"},{"slug":"com.b","id":"77"},)"
            R"({"slug":"com.c"},{"id":5},{"slug":3,"id":4},"x"])"));
        QCOMPARE(known.size(), 2);
        QCOMPARE(known[0].slug, QStringLiteral("com.a"));
        // A numeric id becomes its decimal text; the string id "77" is taken as it stands.
        QCOMPARE(known[0].id, QStringLiteral("233812"));
        QCOMPARE(known[0].size, QStringLiteral("12.5M"));
        QCOMPARE(known[1].id, QStringLiteral("77"));
        // size is optional and empty when the market gives none.
        QCOMPARE(known[1].size, QString());
        // A single object instead of a list gives no games.
        QVERIFY(knownGames(parsed(R"({"slug":"com.a","id":1})")).isEmpty());
    }

    void details_data()
    {
        // gameDetails accepts either one game object or an object holding a games list. Entries
        // without an id are skipped, so {"name":"x"} adds nothing.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("one object") << QByteArray(R"({"id":233812,"description":"好玩"})") << QStringList{"233812"};
        QTest::newRow("games") << QByteArray(R"({"games":[{"id":1,"description":"a"},{"id":"2"},{"name":"x"}]})")
                               << QStringList{"1", "2"};
        QTest::newRow("empty games") << QByteArray(R"({"games":[]})") << QStringList();
        // A games member that is not a list yields no details rather than an error.
        QTest::newRow("games not a list") << QByteArray(R"({"games":"x"})") << QStringList();
        // A bare list at the top is not a form gameDetails reads, so it gives nothing.
        QTest::newRow("a list") << QByteArray(R"([{"id":1}])") << QStringList();
    }

    void details()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        QStringList got;
        // Only the ids are compared; the order of gameDetails' results must follow the reply.
        for (const GameDetails &d : gameDetails(parsed(json.constData())))
            got << d.id;
        QCOMPARE(got, ids);
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
LUMBRA_TEST_MAIN(TestAgentProtocol)
#include "tst_agentprotocol.moc"
