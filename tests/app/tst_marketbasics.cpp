/*
 * Checks the market helpers against fixed inputs: URLs built under a base taken from the
 * environment, the channel parameter added to download links, the headers a market request
 * carries, the same-origin test, and the operating-system label built from os-release text.
 * initTestCase sets the base before any other slot runs, and every expected URL below is built on
 * that base.
 */
#include "app/market.h"
#include "platform/osname.h"
#include "support/testmain.h"

#include <QUrl>

class TestMarketBasics : public QObject
{
    Q_OBJECT
private slots:
    // No slot here sends anything, so this address only has to be parsed and joined.
    void initTestCase() { qputenv("LUMBRA_MARKET_URL", "http://127.0.0.1:9/market"); }

    void marketUrlAppendsThePath()
    {
        QCOMPARE(marketUrl(QStringLiteral("webservice/rest/1.0/error")),
                 QStringLiteral("http://127.0.0.1:9/market/webservice/rest/1.0/error"));
    }

    void withChannel_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "http://h/a.apk" << "http://h/a.apk?marketChannel=pc-1";
        QTest::newRow("already there") << "http://h/a.apk?marketChannel=pc-1" << "http://h/a.apk?marketChannel=pc-1";
        // The check for an existing parameter is case-sensitive, so an upper-case name does not
        // count and the lower-case one is still appended.
        QTest::newRow("case-sensitive") << "http://h/a.apk?MARKETCHANNEL=PC-1" << "http://h/a.apk?MARKETCHANNEL=PC-1?marketChannel=pc-1";
    }
    void withChannel()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(::withChannel(url), expected);
    }

    void requestCarriesClientType()
    {
        // Each pair becomes a raw header of its own, alongside the fixed client-type header.
        const QNetworkRequest r = marketRequest(marketUrl(QStringLiteral("pc/misc/hot.cgi")),
                                                {{"vc", "1000"}, {"cid", "pc-1"}});
        QCOMPARE(r.rawHeader("x-client-type"), QByteArray("QMX_PC"));
        QCOMPARE(r.rawHeader("vc"), QByteArray("1000"));
        QCOMPARE(r.rawHeader("cid"), QByteArray("pc-1"));
        QCOMPARE(r.url(), QUrl(QStringLiteral("http://127.0.0.1:9/market/pc/misc/hot.cgi")));
    }

    void marketOrigin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("market");
        // Only scheme, host and port are compared: the base has the path /market, yet /pc/x.cgi on
        // the same origin passes.
        QTest::newRow("same origin") << "http://127.0.0.1:9/pc/x.cgi" << true;
        QTest::newRow("other port") << "http://127.0.0.1:10/pc/x.cgi" << false;
        QTest::newRow("other host") << "http://evil.example:9/pc/x.cgi" << false;
        QTest::newRow("other scheme") << "https://127.0.0.1:9/pc/x.cgi" << false;
    }
    void marketOrigin()
    {
        QFETCH(QString, url);
        QFETCH(bool, market);
        QCOMPARE(isMarketOrigin(QUrl(url)), market);
    }

    void osName_data()
    {
        QTest::addColumn<QString>("osRelease");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("expected");
        // The expected label is ID, then the part of VERSION_ID before any dot ("22.04" gives 22),
        // then the architecture: x86_64 becomes x64, i386 becomes x86, arm64 is kept. Quotes of
        // either kind are stripped.
        QTest::newRow("debian") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n" << "x86_64" << "debian12_x64";
        QTest::newRow("ubuntu point release") << "ID=ubuntu\nVERSION_ID=\"22.04\"\n" << "x86_64" << "ubuntu22_x64";
        QTest::newRow("32-bit") << "ID=debian\nVERSION_ID=11\n" << "i386" << "debian11_x86";
        QTest::newRow("arm") << "ID='fedora'\nVERSION_ID=39\n" << "arm64" << "fedora39_arm64";
        QTest::newRow("rolling, no version") << "ID=arch\n" << "x86_64" << "arch_x64";
        // With no ID the label falls back to linux; with no VERSION_ID the number is left out, as
        // in arch_x64.
        QTest::newRow("no file") << "" << "x86_64" << "linux_x64";
        // Everything but letters and digits is dropped, so "a b/../$(x)" leaves abx and "1;2"
        // leaves 12.
        QTest::newRow("hostile text") << "ID=\"a b/../$(x)\"\nVERSION_ID=\"1;2\"\n" << "x86_64" << "abx12_x64";
    }
    void osName()
    {
        QFETCH(QString, osRelease);
        QFETCH(QString, arch);
        QFETCH(QString, expected);
        QCOMPARE(OsName::fromOsRelease(osRelease, arch), expected);
    }
};

LUMBRA_TEST_MAIN(TestMarketBasics)
#include "tst_marketbasics.moc"
