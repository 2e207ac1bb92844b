#pragma once
// Where a top-level window goes on a screen: never larger than the screen's
// available area (panels excluded), centred in it.
#include <QRect>

QRect fittedWindowGeometry(const QSize &wanted, const QRect &available);

// Top-left corner that centres a window of size over the rectangle over,
// moved as little as needed to stay inside screen.
QPoint centredPosition(const QSize &size, const QRect &over, const QRect &screen);
