/*
 * Places top-level windows: fittedWindowGeometry shrinks a wanted size to the available area and
 * centres it there; centredPosition centres over a rectangle and clamps to a screen.
 */
#include "widgets/screenfit.h"

#include <QtGlobal>

QRect fittedWindowGeometry(const QSize &wanted, const QRect &available)
{
    if (available.isEmpty())
        return QRect(QPoint(0, 0), wanted);
    // E.g. wanted 1200x900 in available (0,40,1024,728) gives size 1024x728 at (0,40).
    const QSize size(qMin(wanted.width(), available.width()), qMin(wanted.height(), available.height()));
    const QPoint topLeft(available.x() + (available.width() - size.width()) / 2,
                         available.y() + (available.height() - size.height()) / 2);
    return QRect(topLeft, size);
}

QPoint centredPosition(const QSize &size, const QRect &over, const QRect &screen)
{
    QPoint p(over.x() + (over.width() - size.width()) / 2, over.y() + (over.height() - size.height()) / 2);
    if (screen.isEmpty())
        return p;
    // Where the window is wider than the screen, qMax wins and the window's left edge lines up
    // with the screen's.
    p.setX(qMax(screen.left(), qMin(p.x(), screen.x() + screen.width() - size.width())));
    p.setY(qMax(screen.top(), qMin(p.y(), screen.y() + screen.height() - size.height())));
    return p;
}
