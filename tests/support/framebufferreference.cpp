/*
 * Decodes raw framebuffer pixels into an RGB32 image one pixel at a time. Each pixel's bytes are
 * assembled into a little-endian value, which FramebufferDecoder::channel then splits using the
 * format's red, green and blue fields.
 */
#include "framebufferreference.h"

namespace lumbra::test {

QImage referenceDecode(const QByteArray &pixels, const FramebufferFormat &format)
{
    // Zero or over-limit sizes give a null image before anything is allocated.
    if (format.width == 0 || format.height == 0 || format.bytesPerPixel == 0
        || format.bytesPerPixel > FramebufferHeader::maxBytesPerPixel || format.width > FramebufferHeader::maxSide
        || format.height > FramebufferHeader::maxSide)
        return QImage();
    QImage image(int(format.width), int(format.height), QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const auto *src = reinterpret_cast<const uchar *>(pixels.constData());
    const qint64 available = pixels.size();
    const quint32 bpp = format.bytesPerPixel;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Rows are packed with no padding. Example: with bpp 2 and width 4, pixel (1, 2)
            // starts at (2 * 4 + 1) * 2 = 18 and reads bytes 18 and 19 as b18 | b19 << 8.
            const qint64 at = (qint64(y) * image.width() + x) * bpp;
            quint32 v = 0;
            for (quint32 i = 0; i < bpp; ++i) {
                if (at + i < available)
                    v |= quint32(src[at + i]) << (8 * i);
            }
            image.setPixel(x, y, qRgb(int(FramebufferDecoder::channel(v, format.red)),
                                      int(FramebufferDecoder::channel(v, format.green)),
                                      int(FramebufferDecoder::channel(v, format.blue))));
        }
    }
    return image;
}

} // namespace lumbra::test
