/*
 * Drags a window by the pointer: press records the offset from the window's top-left corner to the
 * pointer, and move places the window so the pointer keeps that offset.
 */
#include "ui/windowdragger.h"

#include <QWidget>

void WindowDragger::press(const QWidget *window, const QPoint &globalPos)
{
    m_windowPos = window->pos();
    m_pressPos = globalPos;
    m_offset = m_pressPos - m_windowPos;
}

void WindowDragger::move(QWidget *window, const QPoint &globalPos) const
{
    window->move(globalPos - m_offset);
}
