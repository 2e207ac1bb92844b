/*
 * Drags a window keeping the press offset: a window at (100,100) pressed at (150,120) gives offset
 * (50,20), and the mouse at (400,300) moves it to (350,280).
 */
#include "widgets/windowdragger.h"

#include <QWidget>

void WindowDragger::press(const QWidget *window, const QPoint &globalPos)
{
    m_offset = globalPos - window->pos();
}

void WindowDragger::move(QWidget *window, const QPoint &globalPos) const
{
    window->move(globalPos - m_offset);
}
