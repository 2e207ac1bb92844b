// The framebuffer header and pixel decoding, without a phone.
#include "device/framebufferdecoder.h"
#include "support/framebufferreference.h"
#include "support/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

// Registering ChannelLayout as a metatype lets QTest::addColumn and QFETCH carry it in a data
// column. Without it the data-driven test below cannot store its channel layouts.
Q_DECLARE_METATYPE(ChannelLayout)

namespace {

// Packs each value as four little-endian bytes, so a header can be written as its list of fields.
// For example, {1, 32} becomes 01 00 00 00 20 00 00 00. The result is always four times the list's
// length.
QByteArray words(const QList<quint32> &values)
{
    QByteArray out(values.size() * 4, '\0');
    for (int i = 0; i < values.size(); ++i)
        qToLittleEndian<quint32>(values[i], out.data() + 4 * i);
    return out;
}

// Derives the bit depth and data size from the bytes per pixel. A 2-byte frame of 2 by 1 pixels
// gets bitsPerPixel 16 and size 4. Width and height default to one pixel, and alpha to a default
// ChannelLayout.
FramebufferFormat format(quint32 bytes, ChannelLayout r, ChannelLayout g, ChannelLayout b,
                         quint32 w = 1, quint32 h = 1, ChannelLayout a = {})
{
    FramebufferFormat f;
    f.bitsPerPixel = bytes * 8;
    f.bytesPerPixel = bytes;
    f.width = w;
    f.height = h;
    f.size = bytes * w * h;
    f.red = r;
    f.green = g;
    f.blue = b;
    f.alpha = a;
    return f;
}

// A seeded generator gives the same bytes for the same seed on every run, so a failing row can be
// reproduced. bounded(256) yields values 0 to 255, which fill each byte.
QByteArray randomBytes(qint64 n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(n, '\0');
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

} // namespace

class TestFramebufferDecoder : public QObject
{
    Q_OBJECT

private slots:
    // Red sits at bit offset 0, so the first byte in memory is red. The alpha bytes (00 and 7f)
    // must be dropped: both pixels compare equal to opaque qRgb values, and the image has no alpha
    // channel.
    void rgba8888BytesAreRedGreenBlue()
    {
        const FramebufferFormat f = format(4, {0, 8}, {8, 8}, {16, 8}, 2, 1, {24, 8});
        QCOMPARE(FramebufferDecoder::classify(f), PixelLayout::Rgba8888);
        const QByteArray px("\x10\x20\x30\x00\xff\x01\x80\x7f", 8);
        const QImage image = FramebufferDecoder::decode(px, f);
        QCOMPARE(image.pixel(0, 0), qRgb(0x10, 0x20, 0x30));
        QCOMPARE(image.pixel(1, 0), qRgb(0xff, 0x01, 0x80));
        QVERIFY(!image.hasAlphaChannel());
    }

    // The two bytes of a pixel are read as one little-endian word. ff ff gives 0xffff, so every
    // channel is full and the pixel is white. 00 f8 gives 0xf800, where only bits 11 to 15 (red)
    // are set, so the pixel is pure red.
    void rgb565AllOnesIsWhite()
    {
        const FramebufferFormat f = format(2, {11, 5}, {5, 6}, {0, 5}, 2, 1);
        QCOMPARE(FramebufferDecoder::classify(f), PixelLayout::Rgb565);
        const QByteArray px("\xff\xff\x00\xf8", 4);
        const QImage image = FramebufferDecoder::decode(px, f);
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(1, 0), qRgb(255, 0, 0));
    }

    // Each row takes the channel of the given length at the given bit offset and widens it to
    // 0..255. A full channel gives 255, an 8-bit channel passes through shifted down, and wider
    // channels keep their top eight bits. A 6-bit 32 must give 130 and a 4-bit 0xa gives 0xaa. A
    // length of 0, or an offset beyond 32 bits, yields 0.
    void channelWidening_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("5-bit full") << 31u << 0u << 5u << 255u;
        QTest::newRow("5-bit one") << 1u << 0u << 5u << 8u;
        QTest::newRow("6-bit full") << 63u << 0u << 6u << 255u;
        QTest::newRow("6-bit mid") << 32u << 0u << 6u << 130u;
        QTest::newRow("8-bit unchanged") << 0xabcdu << 8u << 8u << 0xabu;
        QTest::newRow("4-bit") << 0xau << 0u << 4u << 0xaau;
        QTest::newRow("length 0") << 0xffffffffu << 0u << 0u << 0u;
        QTest::newRow("1-bit full") << 1u << 0u << 1u << 255u;
        QTest::newRow("3-bit full") << 7u << 0u << 3u << 255u;
        QTest::newRow("10-bit keeps top bits") << 0x3ffu << 0u << 10u << 255u;
        QTest::newRow("offset past the word") << 0xffffffffu << 40u << 8u << 0u;
    }

    void channelWidening()
    {
        QFETCH(quint32, value);
        QFETCH(quint32, offset);
        QFETCH(quint32, length);
        QFETCH(quint32, expected);
        // The braces build a ChannelLayout with the offset first and the length second, the same
        // order the format() calls use.
        QCOMPARE(FramebufferDecoder::channel(value, {offset, length}), expected);
    }

    void fastPathsMatchTheRule_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<ChannelLayout>("red");
        QTest::addColumn<ChannelLayout>("green");
        QTest::addColumn<ChannelLayout>("blue");
        // The layout is kept as an int because PixelLayout has no metatype here, and the test
        // compares int casts. The first three rows must get a fast path; the others share bit
        // widths with them but fall to Generic.
        QTest::addColumn<int>("layout");
        QTest::newRow("RGBA8888") << 4 << ChannelLayout{0, 8} << ChannelLayout{8, 8}
                                  << ChannelLayout{16, 8} << int(PixelLayout::Rgba8888);
        QTest::newRow("BGRA8888") << 4 << ChannelLayout{16, 8} << ChannelLayout{8, 8}
                                  << ChannelLayout{0, 8} << int(PixelLayout::Bgra8888);
        QTest::newRow("RGB565") << 2 << ChannelLayout{11, 5} << ChannelLayout{5, 6}
                                << ChannelLayout{0, 5} << int(PixelLayout::Rgb565);
        QTest::newRow("ARGB8888 (generic)") << 4 << ChannelLayout{8, 8} << ChannelLayout{16, 8}
                                            << ChannelLayout{24, 8} << int(PixelLayout::Generic);
        QTest::newRow("RGB888 (generic)") << 3 << ChannelLayout{0, 8} << ChannelLayout{8, 8}
                                          << ChannelLayout{16, 8} << int(PixelLayout::Generic);
        QTest::newRow("RGBA5551 (generic)") << 2 << ChannelLayout{11, 5} << ChannelLayout{6, 5}
                                            << ChannelLayout{1, 5} << int(PixelLayout::Generic);
    }

    // Random pixels of an odd-sized frame: every path must give the rule's pixels.
    void fastPathsMatchTheRule()
    {
        QFETCH(int, bytes);
        QFETCH(ChannelLayout, red);
        QFETCH(ChannelLayout, green);
        QFETCH(ChannelLayout, blue);
        QFETCH(int, layout);
        // Every row gets alpha at {24, 8}, even the 2- and 3-byte pixels.
        const FramebufferFormat f = format(bytes, red, green, blue, 37, 23, {24, 8});
        QCOMPARE(int(FramebufferDecoder::classify(f)), layout);
        // For each of three seeds, both decode(), which picks its path by classify(), and
        // decodeGeneric() must equal the reference decoder pixel for pixel.
        for (quint32 seed : {1u, 2u, 3u}) {
            const QByteArray px = randomBytes(f.pixelBytes(), seed);
            const QImage reference = lumbra::test::referenceDecode(px, f);
            QCOMPARE(FramebufferDecoder::decode(px, f), reference);
            QCOMPARE(FramebufferDecoder::decodeGeneric(px, f), reference);
        }
    }

    // Each 4 by 2 frame is given one pixel and one byte fewer than pixelBytes(). The last pixel
    // (3,1) therefore has no bytes and must come out black, while the pixel before it loses its
    // last byte. The result must still match the reference decoder, for the 3-byte Generic format
    // too.
    void shortDataCountsAsZero()
    {
        for (const FramebufferFormat &f : {format(4, {0, 8}, {8, 8}, {16, 8}, 4, 2),
                                           format(2, {11, 5}, {5, 6}, {0, 5}, 4, 2),
                                           format(3, {0, 8}, {8, 8}, {16, 8}, 4, 2)}) {
            const QByteArray px = randomBytes(f.pixelBytes() - f.bytesPerPixel - 1, 9);
            const QImage image = FramebufferDecoder::decode(px, f);
            QCOMPARE(image, lumbra::test::referenceDecode(px, f));
            QCOMPARE(image.pixel(3, 1), qRgb(0, 0, 0));
        }
    }

    // Rows that fail carry zeros in the expected columns; they are never read. In the version 2
    // row, a colour-space word follows the depth, so size, width, height and the channels move one
    // field later (size 128 = 8 * 4 * 4).
    void currentHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("width");
        QTest::addColumn<quint32>("height");
        QTest::addColumn<quint32>("bytesPerPixel");
        QTest::addColumn<quint32>("greenOffset");
        // version, bpp, size, width, height, red off/len, blue off/len, green off/len, alpha off/len
        QTest::newRow("rgba") << words({1, 32, 1080 * 2400 * 4, 1080, 2400, 0, 8, 16, 8, 8, 8, 24, 8})
                              << true << 1080u << 2400u << 4u << 8u;
        QTest::newRow("rgb565") << words({1, 16, 4 * 3 * 2, 4, 3, 11, 5, 0, 5, 5, 6, 0, 0})
                                << true << 4u << 3u << 2u << 5u;
        QTest::newRow("version 2 colour space")
            << words({2, 32, 0, 8 * 4 * 4, 8, 4, 0, 8, 16, 8, 8, 8, 24, 8}) << true << 8u << 4u << 4u
            << 8u;
        QTest::newRow("zero width") << words({1, 32, 0, 0, 10, 0, 8, 16, 8, 8, 8, 24, 8}) << false
                                    << 0u << 0u << 0u << 0u;
        QTest::newRow("zero depth") << words({1, 0, 100, 10, 10, 0, 8, 16, 8, 8, 8, 24, 8}) << false
                                    << 0u << 0u << 0u << 0u;
        QTest::newRow("huge width") << words({1, 32, 0xffffffff, 100000, 10, 0, 8, 16, 8, 8, 8, 24, 8})
                                    << false << 0u << 0u << 0u << 0u;
        QTest::newRow("huge both") << words({1, 32, 0xffffffff, 0xffffffff, 0xffffffff, 0, 8, 16, 8, 8,
                                             8, 24, 8})
                                   << false << 0u << 0u << 0u << 0u;
        // Exactly 4096 * 4096 * 4 bytes (64 MiB) is accepted. One more row of 4096 is refused, as
        // is 16384 * 16384 at 2 bytes.
        QTest::newRow("64 MB of pixel data") << words({1, 32, 4096 * 4096 * 4, 4096, 4096, 0, 8, 16, 8, 8, 8, 24, 8})
                                             << true << 4096u << 4096u << 4u << 8u;
        QTest::newRow("one row over 64 MB")
            << words({1, 32, 4096 * 4097 * 4, 4096, 4097, 0, 8, 16, 8, 8, 8, 24, 8}) << false << 0u << 0u << 0u << 0u;
        QTest::newRow("largest sides, 16 bits")
            << words({1, 16, 16384 * 16384 * 2, 16384, 16384, 11, 5, 0, 5, 5, 6, 0, 0}) << false << 0u << 0u << 0u
            << 0u;
        // Each of these rows must be refused. 64 bits a pixel is refused. A size of 10 for 10 by
        // 10 pixels at 4 bytes (400 needed) is refused. A header cut after the height, with no
        // channel fields, is refused.
        QTest::newRow("deep pixels") << words({1, 64, 800, 10, 10, 0, 8, 16, 8, 8, 8, 24, 8}) << false
                                     << 0u << 0u << 0u << 0u;
        QTest::newRow("size too small") << words({1, 32, 10, 10, 10, 0, 8, 16, 8, 8, 8, 24, 8}) << false
                                        << 0u << 0u << 0u << 0u;
        QTest::newRow("short") << words({1, 32, 400, 10, 10}) << false << 0u << 0u << 0u << 0u;
    }

    void currentHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        FramebufferFormat f;
        QString error;
        // The error text must be empty exactly when parsing succeeds, so every refusal has to set
        // a message.
        QCOMPARE(FramebufferHeader::parseCurrent(header, &f, &error), ok);
        QCOMPARE(error.isEmpty(), ok);
        // After a refusal the format's contents are not checked.
        if (!ok)
            return;
        QTEST(f.width, "width");
        QTEST(f.height, "height");
        QTEST(f.bytesPerPixel, "bytesPerPixel");
        QTEST(f.green.offset, "greenOffset");
    }

    // The legacy header is four words: depth, size, width, height. A size of 50 for 100 pixels is
    // under one byte a pixel. A size of 800 for 100 pixels is 8 bytes a pixel. The huge sizes are
    // refused as well.
    void legacyHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("bytesPerPixel");
        QTest::newRow("16 bit") << words({16, 320 * 480 * 2, 320, 480}) << true << 2u;
        QTest::newRow("zero height") << words({16, 100, 10, 0}) << false << 0u;
        QTest::newRow("size below one byte a pixel") << words({16, 50, 10, 10}) << false << 0u;
        QTest::newRow("huge") << words({16, 0xffffffff, 20000, 20000}) << false << 0u;
        QTest::newRow("too deep") << words({16, 800, 10, 10}) << false << 0u;
    }

    void legacyHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        FramebufferFormat f;
        // A null error pointer must be accepted.
        QCOMPARE(FramebufferHeader::parseLegacy(header, &f, nullptr), ok);
        if (!ok)
            return;
        QTEST(f.bytesPerPixel, "bytesPerPixel");
        // A 16-bit legacy frame must come out with the 5-6-5 channel layout that classify()
        // recognises.
        QCOMPARE(FramebufferDecoder::classify(f), PixelLayout::Rgb565);
    }
};

LUMBRA_TEST_MAIN(TestFramebufferDecoder)
#include "tst_framebufferdecoder.moc"
