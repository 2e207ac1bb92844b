/*
 * Turns the phone's raw framebuffer into an image. The two header parsers fill a FramebufferFormat
 * and share checkBounds. decode() then sends the pixel bytes one of two ways. Three common layouts
 * go through block loops that run a fixed per-pixel conversion. Every other layout goes through
 * decodeGeneric, which pulls each channel out with channel() and widens it to 8 bits with widen().
 * For the two four-byte layouts, the moved pixel buffer itself becomes the image's memory and is
 * converted in place.
 */
#include "device/framebufferdecoder.h"

#include <QtEndian>
#include <cstring>

namespace FramebufferHeader {

// Nothing is checked here: both parsers compare the header size before any read, so offset + 4
// stays inside the header.
quint32 word(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

int currentLength(quint32 version)
{
    return version == 2 ? versionTwoSize : currentSize;
}

bool checkBounds(const FramebufferFormat &format, QString *error)
{
    // The tests run in order and the first that fails names the reason. For example, 20000x10 at 4
    // bytes fails as too large before the 64 MB test. A 1080x2400 frame at 4 bytes needs a size of
    // at least 10368000.
    QString reason;
    if (format.width == 0 || format.height == 0 || format.bytesPerPixel == 0)
        reason = QStringLiteral("empty frame: %1x%2, %3 bytes per pixel");
    else if (format.width > maxSide || format.height > maxSide)
        reason = QStringLiteral("frame too large: %1x%2, %3 bytes per pixel");
    else if (format.bytesPerPixel > maxBytesPerPixel)
        reason = QStringLiteral("pixel too deep: %1x%2, %3 bytes per pixel");
    else if (format.pixelBytes() > maxPixelBytes)
        reason = QStringLiteral("frame too large: %1x%2, %3 bytes per pixel, over the 64 MB limit of pixel data");
    else if (format.size < format.pixelBytes())
        reason = QStringLiteral("image size %4 cannot hold %1x%2 pixels of %3 bytes").arg(format.size);
    // Width, height and depth are filled into the reason here, in one place for every case.
    if (reason.isEmpty())
        return true;
    if (error)
        *error = reason.arg(format.width).arg(format.height).arg(format.bytesPerPixel);
    return false;
}

bool parseCurrent(const QByteArray &header, FramebufferFormat *format, QString *error)
{
    // The size is tested against 4 first, so reading the version word stays in bounds. The length
    // then follows from the version: a version-2 header needs 56 bytes.
    if (header.size() < 4 || header.size() < currentLength(word(header, 0))) {
        if (error)
            *error = QStringLiteral("short frame header: %1 bytes").arg(header.size());
        return false;
    }
    // Version 2 slips a colour-space word in after the depth.
    const int shift = word(header, 0) == 2 ? 4 : 0;
    FramebufferFormat f;
    f.bitsPerPixel = word(header, 4);
    // Integer division: 32 bits give 4 bytes, 24 give 3, and anything under 8 gives 0, which
    // checkBounds rejects.
    f.bytesPerPixel = f.bitsPerPixel / 8;
    f.size = word(header, 8 + shift);
    f.width = word(header, 12 + shift);
    f.height = word(header, 16 + shift);
    // Each pair is read as offset then length; the header holds red, blue, green, alpha in that
    // order.
    f.red = {word(header, 20 + shift), word(header, 24 + shift)};
    f.blue = {word(header, 28 + shift), word(header, 32 + shift)};
    f.green = {word(header, 36 + shift), word(header, 40 + shift)};
    f.alpha = {word(header, 44 + shift), word(header, 48 + shift)};
    if (!checkBounds(f, error))
        return false;
    *format = f;
    return true;
}

bool parseLegacy(const QByteArray &header, FramebufferFormat *format, QString *error)
{
    if (header.size() < legacySize) {
        if (error)
            *error = QStringLiteral("short frame header: %1 bytes").arg(header.size());
        return false;
    }
    FramebufferFormat f;
    f.bitsPerPixel = word(header, 0);
    f.size = word(header, 4);
    f.width = word(header, 8);
    f.height = word(header, 12);
    // The depth is derived from the size, guarded against division by zero; checkBounds then
    // rejects the zero sides. For example, 480x800 with size 768000 gives 2.
    if (f.width != 0 && f.height != 0)
        f.bytesPerPixel = f.size / f.width / f.height;
    // This fixed layout is exactly what classify() takes as Rgb565, so a legacy frame of 2 bytes
    // per pixel gets the fast path.
    f.red = {11, 5};
    f.green = {5, 6};
    f.blue = {0, 5};
    f.alpha = {0, 0};
    if (!checkBounds(f, error))
        return false;
    *format = f;
    return true;
}

} // namespace FramebufferHeader

namespace {

bool is(const ChannelLayout &c, quint32 offset, quint32 length)
{
    return c.offset == offset && c.length == length;
}

// Bit replication: a full channel of any length becomes 255. For lengths 4 to 8
// this is ((c << (8 - length)) | (c >> (2 * length - 8))) & 255 exactly.
quint32 widen(quint32 c, quint32 length)
{
    // The cases give these results: length 5 with c = 31 gives v = 248, then 248 | 7 = 255, and c
    // = 16 gives 128 | 4 = 132. Length 1 with c = 1 gives 128, 192, 240, 255. Lengths of 8 or more
    // keep the top 8 bits, so a full 10-bit channel of 1023 gives 255.
    if (length == 0)
        return 0;
    if (length >= 8)
        return (c >> (length - 8)) & 255;
    quint32 v = c << (8 - length);
    for (quint32 bits = length; bits < 8; bits *= 2)
        v |= v >> bits;
    return v & 255;
}

// Assembles a little-endian value byte by byte. Bytes at or past available add nothing, so a short
// buffer is never read beyond its end.
quint32 readPixel(const uchar *data, qint64 available, qint64 at, quint32 bytes)
{
    quint32 value = 0;
    for (quint32 i = 0; i < bytes; ++i) {
        if (at + i < available)
            value |= quint32(data[at + i]) << (8 * i);
    }
    return value;
}

bool decodable(const FramebufferFormat &format)
{
    // These are the shape limits of checkBounds without the size tests, so decode() and
    // blankImage() refuse a zero or oversized shape whatever built the format.
    return format.width != 0 && format.height != 0 && format.bytesPerPixel != 0
           && format.bytesPerPixel <= FramebufferHeader::maxBytesPerPixel
           && format.width <= FramebufferHeader::maxSide && format.height <= FramebufferHeader::maxSide;
}

QImage blankImage(const FramebufferFormat &format)
{
    if (!decodable(format))
        return QImage();
    // This can still be a null image when allocation fails; decodeGeneric tests for that.
    return QImage(int(format.width), int(format.height), QImage::Format_RGB32);
}

// The fast paths work in blocks of a fixed width so that the compiler turns
// each block into vector code even at moderate optimisation; the rest of a row
// goes pixel by pixel through the same expression.
constexpr int block = 16;

inline quint32 load32(const uchar *p)
{
    quint32 v;
    // memcpy allows an unaligned address; the value is then taken as little-endian.
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

inline quint32 rgbaToRgb32(quint32 v)
{
    // Byte 0 (red) moves to bits 16-23, green stays, and byte 2 (blue) drops to bits 0-7; alpha is
    // forced opaque. For example, 0x80332211 becomes 0xff112233.
    return 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
}

inline quint32 bgraToRgb32(quint32 v)
{
    // Loaded little-endian, these bytes already sit where Format_RGB32 wants them, so only alpha
    // is replaced.
    return 0xff000000u | (v & 0xffffffu);
}

inline quint32 rgb565ToRgb32(quint32 v)
{
    const quint32 r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    // Uses the same bit replication as widen() for 5 and 6 bits: r = 16 gives 132, and 0xffff
    // gives 0xffffffff.
    return 0xff000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

template <int BytesPerPixel>
inline quint32 loadPixel(const uchar *p)
{
    return BytesPerPixel == 4 ? load32(p) : quint32(p[0]) | (quint32(p[1]) << 8);
}

// Writes through outBase (the image's bits): rows are width x 4 bytes apart.
// src may be outBase itself: each block is read whole before it is written.
template <int BytesPerPixel, quint32 (*Convert)(quint32)>
void decodeRows(const uchar *src, uchar *outBase, const QImage &image)
{
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        // Output rows use the image's stride, while input rows are packed at w x BytesPerPixel. In
        // the in-place four-byte case the two strides are equal, so each row reads and writes the
        // same bytes.
        auto *out = reinterpret_cast<quint32 *>(outBase + qint64(y) * image.bytesPerLine());
        const uchar *row = src + qint64(y) * w * BytesPerPixel;
        int x = 0;
        for (; x + block <= w; x += block) {
            // The whole block is copied into in[] before any of it is written, which keeps
            // in-place conversion correct.
            quint32 in[block];
            for (int k = 0; k < block; ++k)
                in[k] = loadPixel<BytesPerPixel>(row + BytesPerPixel * (x + k));
            for (int k = 0; k < block; ++k)
                out[x + k] = Convert(in[k]);
        }
        // This is the remainder of a row: a width of 1080 is 67 blocks (1072 pixels) plus 8 single
        // pixels.
        for (; x < w; ++x)
            out[x] = Convert(loadPixel<BytesPerPixel>(row + BytesPerPixel * x));
    }
}

} // namespace

quint32 FramebufferDecoder::channel(quint32 value, const ChannelLayout &layout)
{
    // An offset of 32 or more would be an undefined shift, so it yields 0.
    if (layout.length == 0 || layout.offset >= 32)
        return 0;
    const quint32 length = qMin<quint32>(layout.length, 32);
    quint32 c = value >> layout.offset;
    // The mask is built only below 32, since 1u << 32 is undefined. For example, red {11, 5} on
    // 0xF800 gives c = 31, then 255.
    if (length < 32)
        c &= (1u << length) - 1;
    return widen(c, length);
}

PixelLayout FramebufferDecoder::classify(const FramebufferFormat &f)
{
    // Both four-byte fast layouts need green in byte 1; the red and blue positions tell them
    // apart. Alpha is not looked at because it is dropped anyway.
    if (f.bytesPerPixel == 4 && is(f.green, 8, 8)) {
        if (is(f.red, 0, 8) && is(f.blue, 16, 8))
            return PixelLayout::Rgba8888;
        if (is(f.red, 16, 8) && is(f.blue, 0, 8))
            return PixelLayout::Bgra8888;
    }
    if (f.bytesPerPixel == 2 && is(f.red, 11, 5) && is(f.green, 5, 6) && is(f.blue, 0, 5))
        return PixelLayout::Rgb565;
    return PixelLayout::Generic;
}

QImage FramebufferDecoder::decode(QByteArray pixels, const FramebufferFormat &format)
{
    const PixelLayout layout = classify(format);
    // Generic formats skip the check below; decodeGeneric guards itself through blankImage.
    if (layout == PixelLayout::Generic)
        return decodeGeneric(pixels, format);
    if (!decodable(format))
        return QImage();
    // Missing tail bytes become zeros, so the block loops can read a whole frame.
    if (pixels.size() < format.pixelBytes())
        pixels.append(QByteArray(format.pixelBytes() - pixels.size(), '\0'));
    const int w = int(format.width), h = int(format.height);
    if (layout == PixelLayout::Rgb565) {
        QImage image(w, h, QImage::Format_RGB32);
        // Out of memory gives a null image, whose bits are no place to write.
        if (image.isNull())
            return image;
        decodeRows<2, rgb565ToRgb32>(reinterpret_cast<const uchar *>(pixels.constData()), image.bits(), image);
        return image;
    }
    // Four bytes in, four bytes out: the frame's own buffer becomes the
    // image, converted where it lies, so a large frame costs no second buffer.
    auto *holder = new QByteArray(std::move(pixels));
    auto *data = reinterpret_cast<uchar *>(holder->data());
    QImage image(data, w, h, w * 4, QImage::Format_RGB32,
                 [](void *buffer) { delete static_cast<QByteArray *>(buffer); }, holder);
    if (layout == PixelLayout::Rgba8888)
        decodeRows<4, rgbaToRgb32>(data, data, image);
    else
        decodeRows<4, bgraToRgb32>(data, data, image);
    return image;
}

QImage FramebufferDecoder::decodeGeneric(const QByteArray &pixels, const FramebufferFormat &format)
{
    QImage image = blankImage(format);
    if (image.isNull())
        return image;
    const auto *src = reinterpret_cast<const uchar *>(pixels.constData());
    const qint64 available = pixels.size();
    const quint32 bpp = format.bytesPerPixel;
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The offset is computed in qint64. Pixels past the end of the data read as 0 and come
            // out black.
            const quint32 v = readPixel(src, available, (qint64(y) * w + x) * bpp, bpp);
            out[x] = 0xff000000u | (channel(v, format.red) << 16) | (channel(v, format.green) << 8)
                     | channel(v, format.blue);
        }
    }
    return image;
}
