/*
 * Rounds a widget's corners by combining a mask with a matching style-sheet border, both using a
 * radius derived from the widget's width.
 */
#include "ui/roundedframe.h"

#include <QBitmap>
#include <QPainter>
#include <QWidget>

int roundedFrameRadius(int width)
{
    // The radius is truncated: a width of 360 gives 5 (5.53), and any width under 65 gives 0,
    // which means square corners.
    return static_cast<int>(width / 65.0);
}

void setRoundedFrame(QWidget *widget)
{
    if (!widget)
        return;
    // The mask takes the widget's current size, so a later resize keeps the old mask.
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
    // The new rule is put before the existing sheet, and its #name selector only matches when the
    // widget has an object name.
    widget->setStyleSheet(QStringLiteral("#%1{border:1px groove rgb(68,157,216);border-radius:%2px;}\n%3")
                              .arg(widget->objectName())
                              .arg(r)
                              .arg(widget->styleSheet()));
}
