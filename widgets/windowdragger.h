#pragma once
#include <QPoint>

class QWidget;

// Moves a frameless window with the mouse: remember where the press was
// relative to the window, then keep that offset while the mouse moves.
class WindowDragger
{
public:
    void press(const QWidget *window, const QPoint &globalPos);
    void move(QWidget *window, const QPoint &globalPos) const;

private:
    QPoint m_offset;
};
