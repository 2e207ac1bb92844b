#pragma once
// The per-channel rule for framebuffer pixels in its plainest form, one
// QImage::setPixel per pixel: what the decoder's paths are checked against.
#include "device/framebufferdecoder.h"

#include <QByteArray>
#include <QImage>

namespace lumbra::test {

// Bytes missing at the end count as 0; a null image for an empty or
// out-of-bounds format.
QImage referenceDecode(const QByteArray &pixels, const FramebufferFormat &format);

} // namespace lumbra::test
