/*
 * Turns an entry's icon bytes into the 60 x 60 image and pixmap the cells show. Any picture that
 * cannot be read, or that is too large, is replaced by the bundled default icon.
 */
#include "apps/appentry.h"

#include <QBuffer>
#include <QImageReader>

namespace {

constexpr int largestIconSide = 2048;

QImage readIcon(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The header is read first: a picture that claims a huge size is never decoded.
    if (!size.isValid() || size.width() > largestIconSide || size.height() > largestIconSide)
        return QImage();
    // Decoding straight to 60 x 60 means the full-size image is never held.
    reader.setScaledSize(QSize(60, 60));
    return reader.read();
}

} // namespace

void AppEntry::setIconBytes(const QByteArray &bytes)
{
    app.icon = bytes;
    icon = readIcon(bytes);
    if (icon.isNull())
        icon = QImage(QStringLiteral(":/Resources/default_app_icon.png")).scaled(60, 60, Qt::IgnoreAspectRatio,
                                                                                 Qt::SmoothTransformation);
    pixmap = QPixmap::fromImage(icon);
}
