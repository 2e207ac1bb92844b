// The device-tracking stream: framing with exact lengths, one line per device,
// following one phone, and the states that do and do not make a report.
#include "device/trackingparser.h"
#include "support/testmain.h"

#include <QTest>

using Reports = QList<TrackingReport>;
// Registering the list type lets QTest::addColumn<Reports> and QFETCH carry a whole expected
// report sequence as one data column.
Q_DECLARE_METATYPE(Reports)

namespace {

// Frames a payload the way the stream does: four hexadecimal digits giving the payload's byte
// count, then the payload. For example, "AAAA\tdevice\n" is 12 bytes, so it goes out as "000c"
// followed by the text. QByteArray::number writes lower-case digits, and the upper-case row below
// checks that both cases parse.
QByteArray message(const QByteArray &payload)
{
    return QByteArray::number(payload.size(), 16).rightJustified(4, '0') + payload;
}

} // namespace

class TestTrackingParser : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void splitReadsGiveTheSameReports_data();
    void splitReadsGiveTheSameReports();
    void followsTheTrackedPhone();
    void garbageLengthCountsAsEmptyAndResynchronises();
    void deviceLines_data();
    void severalPhones_data();
    void severalPhones();
    void deviceLines();
};

// Each row feeds one stream to a fresh parser, which may already follow a given serial, and lists
// every report that single feed must return, in order.
void TestTrackingParser::reports_data()
{
    QTest::addColumn<QString>("tracked");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Reports>("expected");

    // A zero-length message ("0000") means no phones: the report carries NO_DEVICE and an empty
    // serial.
    QTest::addRow("empty list") << QString() << message("") << Reports{{NO_DEVICE, QString()}};
    QTest::addRow("one device, 16-character serial")
        << QString() << message("0123456789ABCDEF\tdevice\n") << Reports{{DEVICE, QStringLiteral("0123456789ABCDEF")}};
    QTest::addRow("network serial")
        << QString() << message("127.0.0.1:5555\tdevice\n") << Reports{{DEVICE, QStringLiteral("127.0.0.1:5555")}};
    QTest::addRow("two devices, none tracked: the first")
        << QString() << message("AAAA\tdevice\nBBBB\tdevice\n") << Reports{{DEVICE, QStringLiteral("AAAA")}};
    // A followed serial wins over list order, and its recovery state maps to RECOVERY.
    QTest::addRow("two devices, second tracked: stays with it")
        << QStringLiteral("BBBB") << message("AAAA\tdevice\nBBBB\trecovery\n") << Reports{{RECOVERY, QStringLiteral("BBBB")}};
    // The followed serial is absent, and AAAA is listed first but offline, so the parser settles
    // on BBBB, the one in device state.
    QTest::addRow("tracked one gone: the usable one")
        << QStringLiteral("GONE") << message("AAAA\toffline\nBBBB\tdevice\n") << Reports{{DEVICE, QStringLiteral("BBBB")}};
    // An offline phone still names its serial but reports NO_DEVICE.
    QTest::addRow("offline") << QString() << message("AAAA\toffline\n") << Reports{{NO_DEVICE, QStringLiteral("AAAA")}};
    QTest::addRow("recovery") << QString() << message("AAAA\trecovery\n") << Reports{{RECOVERY, QStringLiteral("AAAA")}};
    // Unauthorized and permission-less phones produce no report at all, so a list holding only one
    // of them makes feed return an empty list.
    QTest::addRow("unauthorized: no report") << QString() << message("AAAA\tunauthorized\n") << Reports{};
    QTest::addRow("no permissions: no report")
        << QString()
        << message("AAAA\tno permissions (user in plugdev group; are your udev rules wrong?); see [http://developer.android.com/tools/device.html]\n")
        << Reports{};
    // The state is taken from the text after the tab, so a serial containing state words does not
    // change the outcome.
    QTest::addRow("serial holding a state word")
        << QString() << message("device-recovery\toffline\n") << Reports{{NO_DEVICE, QStringLiteral("device-recovery")}};
    // Two complete messages in one read give two reports, in stream order.
    QTest::addRow("device then offline")
        << QString() << message("AAAA\tdevice\n") + message("AAAA\toffline\n")
        << Reports{{DEVICE, QStringLiteral("AAAA")}, {NO_DEVICE, QStringLiteral("AAAA")}};
    // "001A" is 26 in hexadecimal: the 18-character serial, the tab, "device" and the line feed.
    QTest::addRow("upper-case hex length")
        << QString() << QByteArray("001A") + QByteArray("0123456789ABCDEFGH\tdevice\n")
        << Reports{{DEVICE, QStringLiteral("0123456789ABCDEFGH")}};
    // "0010" promises 16 payload bytes but only 8 follow, so feed holds them and reports nothing.
    QTest::addRow("unfinished message: nothing yet") << QString() << QByteArray("0010AAAA\tdev") << Reports{};
}

void TestTrackingParser::reports()
{
    QFETCH(QString, tracked);
    QFETCH(QByteArray, stream);
    QFETCH(Reports, expected);
    TrackingParser parser(tracked);
    QCOMPARE(parser.feed(stream), expected);
}

// Read sizes of 1 and several primes make the cuts land inside the four-digit header, inside
// payloads and across message boundaries, in different places for each size.
void TestTrackingParser::splitReadsGiveTheSameReports_data()
{
    QTest::addColumn<int>("pieceSize");
    for (int size : {1, 2, 3, 5, 7, 13})
        QTest::addRow("%d-byte reads", size) << size;
}

void TestTrackingParser::splitReadsGiveTheSameReports()
{
    QFETCH(int, pieceSize);
    // Four messages: empty, two phones with the first usable, that phone offline, and empty again.
    // Fed whole they give four reports, which the size check confirms before the split runs are
    // compared against them.
    const QByteArray stream = message("") + message("127.0.0.1:40000\tdevice\nemulator-5554\toffline\n")
        + message("127.0.0.1:40000\toffline\n") + message("");
    const Reports whole = TrackingParser().feed(stream);
    QCOMPARE(whole.size(), 4);
    TrackingParser parser;
    Reports pieces;
    for (int i = 0; i < stream.size(); i += pieceSize)
        pieces += parser.feed(stream.mid(i, pieceSize));
    QCOMPARE(pieces, whole);
    // After the last piece every byte has been consumed, so no partial header or payload is left
    // buffered.
    QCOMPARE(parser.pendingBytes(), 0);
}

void TestTrackingParser::followsTheTrackedPhone()
{
    TrackingParser parser;
    QCOMPARE(parser.feed(message("AAAA\tdevice\n")), (Reports{{DEVICE, QStringLiteral("AAAA")}}));
    // A second phone arrives listed first: the first one is still followed,
    // and nothing about it changed, so there is nothing to report.
    QCOMPARE(parser.feed(message("BBBB\tdevice\nAAAA\tdevice\n")), Reports{});
    QCOMPARE(parser.trackedSerial(), QStringLiteral("AAAA"));
    QCOMPARE(parser.phones().count(), 2);
    QCOMPARE(parser.phones().chosenSerial(), QStringLiteral("AAAA"));
    // Once AAAA is no longer listed, the parser moves to BBBB and reports it.
    QCOMPARE(parser.feed(message("BBBB\tdevice\n")), (Reports{{DEVICE, QStringLiteral("BBBB")}}));
    QCOMPARE(parser.trackedSerial(), QStringLiteral("BBBB"));
    // An empty list reports NO_DEVICE without a serial and clears the followed serial.
    QCOMPARE(parser.feed(message("")), (Reports{{NO_DEVICE, QString()}}));
    QVERIFY(parser.trackedSerial().isEmpty());
}

// A length field that is not hexadecimal logs a warning, counts as an empty list and drops the
// bytes fed with it, so the next well-formed message parses normally.
void TestTrackingParser::garbageLengthCountsAsEmptyAndResynchronises()
{
    TrackingParser parser(QStringLiteral("AAAA"));
    // ignoreMessage must come before the feed that warns, and the test also fails if that warning
    // never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("length is no hexadecimal number")));
    // Although AAAA is followed and named in the trailing bytes, the report is NO_DEVICE with an
    // empty serial, and pendingBytes shows those bytes were discarded.
    QCOMPARE(parser.feed("zz!?AAAA\tdevice\n"), (Reports{{NO_DEVICE, QString()}}));
    QCOMPARE(parser.pendingBytes(), 0);
    QCOMPARE(parser.feed(message("AAAA\tdevice\n")), (Reports{{DEVICE, QStringLiteral("AAAA")}}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("length is no hexadecimal number")));
    // A signed length is rejected the same way as letters.
    QCOMPARE(parser.feed("-001"), (Reports{{NO_DEVICE, QString()}}));
}

void TestTrackingParser::deviceLines_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QList<TrackedDevice>>("devices");
    QTest::addRow("empty") << QByteArray() << QList<TrackedDevice>{};
    QTest::addRow("carriage return dropped")
        << QByteArray("AAAA\tdevice\r\n") << QList<TrackedDevice>{{QStringLiteral("AAAA"), QStringLiteral("device")}};
    // Lines lacking a tab and lines with an empty serial before the tab are both dropped.
    QTest::addRow("line without tab skipped")
        << QByteArray("junk\nAAAA\tdevice\n\tdevice\n") << QList<TrackedDevice>{{QStringLiteral("AAAA"), QStringLiteral("device")}};
    QTest::addRow("no final line feed")
        << QByteArray("AAAA\tdevice") << QList<TrackedDevice>{{QStringLiteral("AAAA"), QStringLiteral("device")}};
    // The serial bytes are decoded as UTF-8 and keep their inner spaces.
    QTest::addRow("serial with blanks and UTF-8")
        << QByteArray("my phone \xe6\x89\x8b\tdevice\n")
        << QList<TrackedDevice>{{QStringLiteral("my phone 手"), QStringLiteral("device")}};
}

void TestTrackingParser::deviceLines()
{
    QFETCH(QByteArray, payload);
    QFETCH(QList<TrackedDevice>, devices);
    QCOMPARE(TrackingParser::parseDeviceList(payload), devices);
}

// Lists one after another ("|" between them; "@SERIAL" turns to that phone
// as the user's choice does) and the reports they give, in order.
void TestTrackingParser::severalPhones_data()
{
    // Each step is either a payload to frame and feed or, with a leading "@", a serial passed to
    // follow. The last column is the serial that must be followed at the end.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Reports>("expected");
    QTest::addColumn<QString>("followed");
    // Other phones joining, leaving or being listed ahead of A change nothing about A, so only the
    // first feed reports.
    QTest::addRow("phones coming and going leave the followed one unreported")
        << QStringList{"A\tdevice\n", "A\tdevice\nB\tdevice\n", "C\tdevice\nA\tdevice\nB\tdevice\n", "A\tdevice\nC\tdevice\n"}
        << Reports{{DEVICE, "A"}} << "A";
    // When the followed B vanishes, the parser takes C, which came after B in the earlier list,
    // rather than going back to A.
    QTest::addRow("followed one leaves: the next one after it")
        << QStringList{"A\tdevice\nB\tdevice\nC\tdevice\n", "@B", "A\tdevice\nC\tdevice\n"}
        << Reports{{DEVICE, "A"}, {DEVICE, "B"}, {DEVICE, "C"}} << "C";
    // Following the serial already followed gives no report, so the last "@A" adds nothing.
    QTest::addRow("turning to another phone and back")
        << QStringList{"A\tdevice\nB\trecovery\n", "@B", "@A", "@A"}
        << Reports{{DEVICE, "A"}, {RECOVERY, "B"}, {DEVICE, "A"}} << "A";
    QTest::addRow("turning to a phone that is not listed does nothing")
        << QStringList{"A\tdevice\n", "@Z"} << Reports{{DEVICE, "A"}} << "A";
    // Following an unauthorized phone reports DISCONNECTED for it; once that phone turns usable, a
    // DEVICE report follows.
    QTest::addRow("turning to an unauthorized phone ends showing the other")
        << QStringList{"A\tdevice\nB\tunauthorized\n", "@B", "A\tdevice\nB\tdevice\n"}
        << Reports{{DEVICE, "A"}, {DISCONNECTED, "B"}, {DEVICE, "B"}} << "B";
    // When the followed phone leaves and only an unauthorized one is left, the parser follows that
    // one and reports DISCONNECTED for it.
    QTest::addRow("followed one leaves, only an unauthorized one stays")
        << QStringList{"A\tdevice\nB\tunauthorized\n", "B\tunauthorized\n"}
        << Reports{{DEVICE, "A"}, {DISCONNECTED, "B"}} << "B";
    // B stays unchanged throughout, so every report concerns A's own state change.
    QTest::addRow("the followed one's own change is reported")
        << QStringList{"A\tdevice\nB\tdevice\n", "A\toffline\nB\tdevice\n", "A\tdevice\nB\tdevice\n"}
        << Reports{{DEVICE, "A"}, {NO_DEVICE, "A"}, {DEVICE, "A"}} << "A";
}

void TestTrackingParser::severalPhones()
{
    QFETCH(QStringList, steps);
    QFETCH(Reports, expected);
    QFETCH(QString, followed);
    TrackingParser parser;
    Reports reports;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1Char('@'))) {
            // follow returns an empty result when nothing changes, and otherwise the one report
            // for the newly followed phone.
            if (const auto report = parser.follow(step.mid(1)))
                reports << *report;
        } else {
            reports += parser.feed(message(step.toUtf8()));
        }
    }
    QCOMPARE(reports, expected);
    QCOMPARE(parser.trackedSerial(), followed);
    // The parser's followed serial and the phone list's chosen serial must agree at the end of
    // every scenario.
    QCOMPARE(parser.phones().chosenSerial(), followed);
}

LUMBRA_TEST_MAIN(TestTrackingParser)
#include "tst_trackingparser.moc"
