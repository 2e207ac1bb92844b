// How links of market pages are read and where clicked addresses may go.
#include "downloads/installlink.h"

#include <QTest>

// Data-driven tests of the link helpers; each "_data" slot adds rows and its partner slot runs
// once per row, reading the columns with QFETCH or checking them with QTEST.
class TestInstallLink : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void outsideTarget_data();
    void outsideTarget();
    void linkTarget_data();
    void linkTarget();
    void browserSchemes_data();
    void browserSchemes();
    void apkAddress_data();
    void apkAddress();
    void redirectHop_data();
    void redirectHop();
};

// These rows fix how a market link is split into parts at '&' and each part into key and value.
void TestInstallLink::parse_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("url");
    // The name is taken as it stands, Chinese characters included.
    QTest::newRow("market form") << "rozurir://type=apk&name=星辰物语&icon=http://m/i.png&url=http://m/d.cgi?gameId=1"
                                 << "星辰物语" << "http://m/i.png" << "http://m/d.cgi?gameId=1";
    // The download address's own query parameters are further parts of the
    // split and are lost, as the link form has always behaved.
    QTest::newRow("query of its own") << "rozurir://type=apk&url=http://m/d.cgi?a=1&b=2&name=x&icon=i"
                                      << "x" << "i" << "http://m/d.cgi?a=1";
    // Percent escapes are not decoded, a value may itself hold '=' because only the first '='
    // separates the key, and "url=" with nothing after it gives an empty address.
    QTest::newRow("values as they stand") << "rozurir://type=apk&name=%E6%98%9F&icon=a=b&url="
                                          << "%E6%98%9F" << "a=b" << "";
    // Empty parts between "&&" and keys other than name, icon and url add nothing, and a later
    // "Name=z" does not replace the name "y".
    QTest::newRow("empty parts and unknown keys") << "rozurir://type=apk&&name=y&&other=1&Name=z"
                                                  << "y" << "" << "";
    // An empty link gives empty fields rather than failing.
    QTest::newRow("nothing") << "" << "" << "" << "";
}

void TestInstallLink::parse()
{
    QFETCH(QString, href);
    const InstallLink link = parseInstallLink(href);
    QTEST(link.name, "name");
    QTEST(link.iconUrl, "icon");
    QTEST(link.apkUrl, "url");
}

// Unlike the parts read by parseInstallLink, the target of an outside link is everything after its
// "url=", so '&' and any later "url=" stay part of the address.
void TestInstallLink::outsideTarget_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("target");
    QTest::newRow("query kept whole") << "rozurir://type=link&url=http://a.example/p?x=1&y=2"
                                      << "http://a.example/p?x=1&y=2";
    // Only the first "url=" marks the start, so the inner "url=b" belongs to the query.
    QTest::newRow("first url= wins") << "rozurir://type=link&url=http://a/?url=b" << "http://a/?url=b";
    // With no "url=" at all the target is empty.
    QTest::newRow("none") << "rozurir://type=link" << "";
}

void TestInstallLink::outsideTarget()
{
    QFETCH(QString, href);
    QTEST(outsideLinkTarget(href), "target");
}

// marketLinkTarget resolves page links against the market's base address; only web addresses come
// back, and any other scheme gives an empty QUrl whose string is "".
void TestInstallLink::linkTarget_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("target");
    const QString base = QStringLiteral("http://127.0.0.1:8765/");
    QTest::newRow("relative") << "pc/web/second.cgi" << base + "pc/web/second.cgi";
    // A rooted path starts again from the host; with a base path of "/" this gives the same
    // address as a relative one.
    QTest::newRow("rooted") << "/pc/game/detail.cgi?gameId=1" << base + "pc/game/detail.cgi?gameId=1";
    QTest::newRow("absolute http") << "http://other.example/x" << "http://other.example/x";
    QTest::newRow("absolute https") << "https://other.example/x" << "https://other.example/x";
    QTest::newRow("file scheme") << "file:///etc/passwd" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << "";
}

void TestInstallLink::linkTarget()
{
    QFETCH(QString, href);
    QFETCH(QString, target);
    QCOMPARE(marketLinkTarget(href, QStringLiteral("http://127.0.0.1:8765/")).toString(), target);
}

// mayOpenInBrowser lets through only http and https addresses that have a host.
void TestInstallLink::browserSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("http") << "http://a.example/p?x=1" << true;
    // The scheme is matched without regard to case.
    QTest::newRow("https") << "HTTPS://a.example/" << true;
    QTest::newRow("file") << "file:///home/user/.bashrc" << false;
    QTest::newRow("mailto") << "mailto:a@b.c" << false;
    QTest::newRow("custom") << "steam://run/1" << false;
    // Three slashes leave the host empty, so even an http address is refused.
    QTest::newRow("no host") << "http:///x" << false;
    QTest::newRow("empty") << "" << false;
}

void TestInstallLink::browserSchemes()
{
    QFETCH(QString, url);
    QTEST(mayOpenInBrowser(QUrl(url)), "allowed");
}

// An address counts as an APK when its path ends in .apk, .xapk, .apks or .apkm in any case; the
// query is not part of the path.
void TestInstallLink::apkAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("apk");
    QTest::newRow("lower") << "http://m/f/a.apk" << true;
    QTest::newRow("upper") << "http://m/f/A.APK" << true;
    QTest::newRow("with query") << "http://m/f/a.apk?sig=1" << true;
    QTest::newRow("redirector") << "http://m/d.cgi?gameId=1" << false;
    // ".apk" in the middle of the path is not enough, only its last part counts.
    QTest::newRow("apk in the middle") << "http://m/a.apk/go" << false;
    QTest::newRow("xapk") << "http://m/f/a.xapk" << true;
    QTest::newRow("apks with query") << "http://m/f/a.apks?sig=1" << true;
    QTest::newRow("apkm upper") << "http://m/f/A.APKM" << true;
    QTest::newRow("zip") << "http://m/f/a.zip" << false;
}

void TestInstallLink::apkAddress()
{
    QFETCH(QString, url);
    QTEST(isApkAddress(url), "apk");
}

// apkHop sorts the next address of a redirect chain: Apk ends the chain, Follow asks that address
// again, and Refuse stops the chain.
void TestInstallLink::redirectHop_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("hop");
    // The enum values are compared as ints because the data column is declared as int.
    const int apk = int(ApkHop::Apk), follow = int(ApkHop::Follow), refuse = int(ApkHop::Refuse);
    QTest::newRow("http APK") << "http://m/f/a.apk" << apk;
    QTest::newRow("https APK, capitals") << "HTTPS://m/f/A.APK?sig=1" << apk;
    QTest::newRow("another redirector") << "http://m/d.cgi?gameId=1" << follow;
    // A path ending in .apk is still refused when the scheme is not http or https.
    QTest::newRow("file: APK") << "file:///home/user/a.apk" << refuse;
    QTest::newRow("file: APK, no slashes") << "file:/etc/a.apk" << refuse;
    QTest::newRow("data: ending in .apk") << "data:application/octet-stream,PK.apk" << refuse;
    QTest::newRow("ftp APK") << "ftp://m/a.apk" << refuse;
    QTest::newRow("custom scheme APK") << "market://m/a.apk" << refuse;
    QTest::newRow("http without a host") << "http:///a.apk" << refuse;
    // A scheme other than http or https is refused even when the address would otherwise be
    // followed.
    QTest::newRow("file: redirector") << "file:///d.cgi" << refuse;
}

void TestInstallLink::redirectHop()
{
    QFETCH(QString, next);
    QFETCH(int, hop);
    QCOMPARE(int(apkHop(QUrl(next))), hop);
}

// QTEST_APPLESS_MAIN creates no QApplication, which these tests of plain functions need none of.
QTEST_APPLESS_MAIN(TestInstallLink)
#include "tst_installlink.moc"
