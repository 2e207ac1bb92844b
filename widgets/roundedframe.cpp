#include "widgets/roundedframe.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QWidget>

int roundedFrameRadius(int width)
{
    return static_cast<int>(width / 65.0);
}

namespace {
void applyRoundedMask(QWidget *widget)
{
    const int r = roundedFrameRadius(widget->width());
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::color1);
        painter.drawRoundedRect(mask.rect(), r, r);
    }
    widget->setMask(mask);
}

// A mask of the size the widget had when it was framed would cut off (and
// make unclickable) everything a later layout or the user adds below or to
// the right of it: it follows every resize.
class RoundedMaskKeeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            auto *widget = static_cast<QWidget *>(watched);
            if (!widget->size().isEmpty())
                applyRoundedMask(widget);
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

void setRoundedFrame(QWidget *widget)
{
    if (!widget)
        return;
    const int r = roundedFrameRadius(widget->width());
    applyRoundedMask(widget);
    const QString keeperName = QStringLiteral("roundedMaskKeeper");
    if (!widget->findChild<QObject *>(keeperName, Qt::FindDirectChildrenOnly)) {
        auto *keeper = new RoundedMaskKeeper(widget);
        keeper->setObjectName(keeperName);
        widget->installEventFilter(keeper);
    }
    widget->setStyleSheet(QStringLiteral("#%1{border:1px groove rgb(68,157,216);border-radius:%2px;}\n%3")
                              .arg(widget->objectName())
                              .arg(r)
                              .arg(widget->styleSheet()));
}
