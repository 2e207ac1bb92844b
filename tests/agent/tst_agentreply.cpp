/*
 * Tests AgentReply, which collects the bytes of one agent reply, decides when they form a whole
 * value, and caps what it keeps at a byte limit. A JSON value is whole at its outer closing
 * bracket and an image at its format's end. encoded() makes real PNG and JPEG files. The decoy
 * builders hide an end marker inside a PNG text chunk or a JPEG comment so that a plain scan for
 * the marker would stop too early. completionPoint() feeds the bytes in fixed steps and reports
 * how many had arrived when isComplete() first held; completion() checks that for several step
 * sizes.
 */
#include "apps/agentreply.h"
#include "support/testmain.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

// Where each reply must be recognised as whole: the completion point is
// checked for every way the bytes can be split across reads.
class TestAgentReply : public QObject
{
    Q_OBJECT

private:
    // A 24×24 image with a yellow square on cyan, saved in the given Qt format. Real encoder
    // output gives the completion rules genuine headers and end markers.
    static QByteArray encoded(const char *format)
    {
        QImage image(24, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The QPainter is a temporary, so it finishes painting before save() reads the image.
        QPainter(&image).fillRect(4, 4, 10, 10, Qt::yellow);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }

    // A PNG with a text chunk whose payload spells IEND, placed before IDAT.
    static QByteArray pngWithDecoy()
    {
        const QByteArray png = encoded("PNG");
        // A tEXt payload is a keyword, a NUL and the text. Here the text is the same eight bytes
        // listsApps checks at the end of every icon.
        const QByteArray text = QByteArray("Comment", 7) + '\0' + "IEND\xae\x42\x60\x82";
        QByteArray chunk;
        // The chunk length is big-endian and counts only the payload: 7 + 1 + 8 = 16 bytes here.
        const quint32 n = text.size();
        chunk.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        // Four zero bytes fill the position of the chunk's CRC.
        chunk.append("tEXt").append(text).append("\0\0\0\0", 4);
        // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13
        // data, 4 CRC), so the decoy comes before any image data.
        return png.left(33) + chunk + png.mid(33); // after the signature and IHDR
    }

    // A JPEG whose comment segment holds an end marker.
    static QByteArray jpegWithDecoy()
    {
        const QByteArray jpeg = encoded("JPEG");
        const QByteArray comment("\xff\xfe\x00\x06\xff\xd9\xff\xd9", 8);
        // The comment goes right after the two-byte start-of-image marker, ahead of all real
        // segments.
        return jpeg.left(2) + comment + jpeg.mid(2);
    }

    // Returns the bytes received when isComplete() first holds, rounded up to a whole step but not
    // past the input, or -1 if it never holds. The 1 << 20 limit is far above every sample, so
    // only the completion rules decide. With byContent false the loop feeds everything at once and
    // gives a pause rule no time to act.
    static int completionPoint(AgentReply::Kind kind, const QByteArray &bytes, int step, bool byContent = true)
    {
        AgentReply reply(kind, 1 << 20, byContent);
        // Each step appends one slice; mid() returns a shorter slice at the end when the size is
        // not a multiple of step.
        for (int at = 0; at < bytes.size(); at += step) {
            reply.append(bytes.mid(at, step));
            if (reply.isComplete())
                return qMin<int>(at + step, bytes.size());
        }
        return -1;
    }

private slots:
    void completion_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected"); // bytes needed to be whole; -1: never by content

        // Kinds go into the int column and are cast back in completion().
        const int json = AgentReply::JsonValue;
        const int image = AgentReply::Image;
        QTest::newRow("json object") << json << QByteArray("{ \"server-sig\" : \"qmx-server-5037\" }") << 37;
        // Inner brackets close at bytes 12 and 13, but the value is whole only at the outer
        // bracket, byte 19.
        QTest::newRow("json array") << json << QByteArray("[ {\"a\":[1,2]}, {} ]") << 19;
        // Leading CR, LF and blanks are skipped; the empty object ends at byte 6.
        QTest::newRow("json leading blanks") << json << QByteArray("\r\n  {}") << 6;
        // Brackets inside strings, an escaped quote, and an escaped backslash right before a
        // closing quote must not end or unbalance the scan. The real end is the last brace, byte
        // 28.
        QTest::newRow("json brackets in strings")
            << json << QByteArray("{\"name\":\"a}]{[\\\"b\",\"x\":\"\\\\\"}") << 28;
        // Two three-byte UTF-8 characters bring the reply to 19 bytes, so completion counts bytes,
        // not characters.
        QTest::newRow("json chinese") << json << QByteArray("[{\"name\":\"游戏\"}]") << 19;
        QTest::newRow("json truncated") << json << QByteArray("[{\"name\":\"x\"},{\"na") << -1;
        // The closing brace sits inside a string that never closes, so the value is never whole.
        QTest::newRow("json open string") << json << QByteArray("{\"a\":\"}") << -1;
        QTest::newRow("not json") << json << QByteArray("Hello there") << -1;
        // A bare number never completes, even though it is valid JSON.
        QTest::newRow("bare number") << json << QByteArray("19") << -1;
        QTest::newRow("empty") << json << QByteArray() << -1;

        const QByteArray png = encoded("PNG");
        // Whole PNG and JPEG files must complete exactly at their last byte.
        QTest::newRow("png") << image << png << int(png.size());
        const QByteArray decoyPng = pngWithDecoy();
        QTest::newRow("png with IEND in text") << image << decoyPng << int(decoyPng.size());
        // One byte short of a PNG's end is never complete.
        QTest::newRow("png truncated") << image << png.left(png.size() - 1) << -1;
        const QByteArray jpeg = encoded("JPEG");
        QTest::newRow("jpeg") << image << jpeg << int(jpeg.size());
        const QByteArray decoyJpeg = jpegWithDecoy();
        // The decoy rows expect completion only at the true end, not at the marker hidden in the
        // text chunk or the comment.
        QTest::newRow("jpeg with end marker in comment") << image << decoyJpeg << int(decoyJpeg.size());
        QTest::newRow("jpeg truncated") << image << jpeg.left(jpeg.size() - 2) << -1;
        // The RIFF size field of 12 counts what follows the first 8 bytes, so the file ends at 8 +
        // 12 = 20. Four filler bytes bring the 16-byte header there.
        QByteArray webp("RIFF\x0c\0\0\0WEBPVP8 ", 16);
        webp.append(QByteArray(4, 'x'));
        QTest::newRow("webp") << image << webp << 20;
        // This small GIF, though it ends with its trailer byte, is expected never to complete by
        // content.
        QTest::newRow("gif") << image << QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14) << -1;
        QTest::newRow("text as image") << image << QByteArray("no icon") << -1;
    }

    void completion()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        const auto k = AgentReply::Kind(kind);
        // Steps of 1, 3, 7 and 64 bytes, then the whole input at once. qMax keeps the last step at
        // least 1 for the empty sample.
        for (int step : {1, 3, 7, 64, int(qMax<qsizetype>(1, bytes.size()))}) {
            const int point = completionPoint(k, bytes, step);
            // Completion shows at the end of the read that brings the last needed byte. For
            // example, expected 19 with step 7 rounds up to 21, which qMin caps at the 19 bytes
            // available.
            if (expected < 0)
                QCOMPARE(point, -1);
            else
                QCOMPARE(point, qMin<int>(((expected + step - 1) / step) * step, bytes.size()));
        }
    }

    // Anything after a whole value is not part of the reply.
    void ignoresBytesAfterCompletion()
    {
        // Limit 100 bytes; the second append arrives after a whole value.
        AgentReply reply(AgentReply::JsonValue, 100);
        reply.append("{}");
        reply.append("{\"late\":1}");
        // data() keeps only the first value; the later object is dropped.
        QCOMPARE(reply.data(), QByteArray("{}"));
    }

    void pauseRuleAlone()
    {
        // With content rules off, even a whole JSON object or PNG never completes in this loop.
        QCOMPARE(completionPoint(AgentReply::JsonValue, "{\"a\":1}", 1, false), -1);
        QCOMPARE(completionPoint(AgentReply::Image, encoded("PNG"), 16, false), -1);
        // The Unknown kind never completes by content, even with byContent true.
        QCOMPARE(completionPoint(AgentReply::Unknown, "{}", 1), -1);
    }

    void capsAtLimit_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("oversized");
        // With a limit of 10, "under" keeps 4 bytes, and "exactly" fills all 10 without being
        // oversized.
        QTest::newRow("under") << QList<QByteArray>{"[1,", "2"} << QByteArray("[1,2") << false;
        QTest::newRow("exactly") << QList<QByteArray>{"[1,2,", "3,4,5"} << QByteArray("[1,2,3,4,5") << false;
        // A piece that crosses the limit is cut to the first 10 bytes and marks the reply
        // oversized. In the last row the third piece adds nothing.
        QTest::newRow("one piece over") << QList<QByteArray>{"[1,2,3,4,5,6]"} << QByteArray("[1,2,3,4,5") << true;
        QTest::newRow("later pieces over")
            << QList<QByteArray>{"[1,2,3,4", ",5", ",6]"} << QByteArray("[1,2,3,4,5") << true;
    }

    void capsAtLimit()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, kept);
        QFETCH(bool, oversized);
        // The limit of 10 bytes is what every row's kept bytes are measured against.
        AgentReply reply(AgentReply::JsonValue, 10);
        for (const QByteArray &piece : pieces)
            reply.append(piece);
        QCOMPARE(reply.data(), kept);
        QCOMPARE(reply.isOversized(), oversized);
        // None of the kept prefixes is a whole value, and an oversized reply is not complete here
        // either.
        QVERIFY(!reply.isComplete());
        // room() is what is left under the limit: 10 - 4 = 6 for "under" and 0 once the reply is
        // full.
        QCOMPARE(reply.room(), 10 - kept.size());
    }
};

LUMBRA_TEST_MAIN(TestAgentReply)
#include "tst_agentreply.moc"
