#pragma once
// The phone's raw framebuffer: its header and the pixel layout it announces,
// and the conversion of the pixel bytes into an RGB image.
#include <QByteArray>
#include <QImage>
#include <QString>

// One colour channel inside a pixel read as a little-endian number.
struct ChannelLayout
{
    quint32 offset = 0;
    quint32 length = 0;
};

struct FramebufferFormat
{
    quint32 bitsPerPixel = 0;
    quint32 bytesPerPixel = 0;
    quint32 size = 0;
    quint32 width = 0;
    quint32 height = 0;
    ChannelLayout red;
    ChannelLayout green;
    ChannelLayout blue;
    ChannelLayout alpha;

    // Bytes of pixel data the image needs (bytes per pixel x width x height).
    qint64 pixelBytes() const { return qint64(bytesPerPixel) * width * height; }
};

// The layouts with a fast path; Generic covers everything else.
enum class PixelLayout { Generic, Rgba8888, Bgra8888, Rgb565 };

namespace FramebufferHeader {

// The header sent with the current protocol: 13 little-endian words.
constexpr int currentSize = 52;
// The header a phone in recovery mode sends: bpp, size, width, height.
constexpr int legacySize = 16;
// A second-version header carries a colour-space word after bpp.
constexpr int versionTwoSize = 56;
// Sanity bounds: nothing real comes near them; a frame beyond them is hostile.
constexpr quint32 maxSide = 16384;
constexpr quint32 maxBytesPerPixel = 4;
// The most pixel data one frame may bring: a 4K phone sends 33 MB; more would
// cost memory at every refresh (and twice that for 16-bit frames).
constexpr qint64 maxPixelBytes = 64 * 1024 * 1024;

// Reads a little-endian 32-bit word at offset (bytes must hold it).
quint32 word(const QByteArray &bytes, int offset);
// The header length that follows from the first word (the version) of a
// current header: 56 for version 2, else 52.
int currentLength(quint32 version);
// Parses a current header. Fails with a reason on a short header, a zero or
// out-of-bounds width, height or depth, or a size that cannot hold the pixels.
bool parseCurrent(const QByteArray &header, FramebufferFormat *format, QString *error);
// Parses a legacy header; the layout is the fixed 16-bit one of recovery mode.
bool parseLegacy(const QByteArray &header, FramebufferFormat *format, QString *error);
// The bounds shared by both forms.
bool checkBounds(const FramebufferFormat &format, QString *error);

} // namespace FramebufferHeader

// Turns pixel bytes into an image without alpha. Pure: no I/O, no state.
class FramebufferDecoder
{
public:
    // Which path decode() takes for format.
    static PixelLayout classify(const FramebufferFormat &format);
    // The image for format; common layouts go through dedicated loops that give
    // the same pixels as the per-channel rule. Bytes missing at the end count
    // as 0. A null image when the format is empty. For four-byte layouts the
    // image takes over the pixel buffer (pass it with std::move to spare a copy).
    static QImage decode(QByteArray pixels, const FramebufferFormat &format);
    // The per-channel rule, applied pixel by pixel straight into the scan lines;
    // serves every layout without a fast path.
    static QImage decodeGeneric(const QByteArray &pixels, const FramebufferFormat &format);
    // One channel of a pixel value widened to 8 bits.
    static quint32 channel(quint32 value, const ChannelLayout &layout);
};
