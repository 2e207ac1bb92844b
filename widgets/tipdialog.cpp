/*
 * Base for self-closing notices: setupTip drops the main window's stay-on-top state, rounds and
 * floats the notice and puts it at the lower right of the work area. Each showing starts a
 * single-shot countdown of autoCloseDelay(); its timeout and the close button both go through
 * clickedCancel to done(0), which hides the notice and so stops the countdown.
 */
#include "widgets/tipdialog.h"

#include "widgets/windowhost.h"
#include "widgets/roundedframe.h"

#include <QAbstractButton>
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

QPoint tipDialogPosition(const QSize &size, const QRect &workArea)
{
    // E.g. work area (0,0,1920,1040) and a 300x200 notice give (1595, 815).
    const int x = workArea.x() + workArea.width() - size.width() - 25;
    const int y = workArea.y() + workArea.height() - size.height() - 25;
    return QPoint(x, y);
}

TipDialog::TipDialog(QWidget *parent)
    : QDialog(parent)
    , m_closeTimer(new QTimer(this))
{
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, [this] {
        // A notice hidden meanwhile is not closed again.
        if (isVisible())
            clickedCancel();
    });
}

void TipDialog::setupTip()
{
    if (WindowHost *w = WindowHost::current())
        w->cancelTop();
    setRoundedFrame(this);
    setModal(false);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Only connected when a subclass set closeButton before calling setupTip.
    if (closeButton)
        connect(closeButton, &QAbstractButton::clicked, this, &TipDialog::clickedCancel);

    QRect workArea(0, 0, 1024, 768);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        workArea = screen->availableGeometry();
    const QPoint pos = tipDialogPosition(size(), workArea);
    move(pos);
    qDebug() << "TipDialog" << "width" << pos.x() << "height" << pos.y();
}

void TipDialog::showTip()
{
    show();
    // Already on screen: no show event, so the countdown starts here again.
    m_closeTimer->start(autoCloseDelay());
}

void TipDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_closeTimer->start(autoCloseDelay());
}

void TipDialog::hideEvent(QHideEvent *event)
{
    m_closeTimer->stop();
    QDialog::hideEvent(event);
}

void TipDialog::clickedCancel()
{
    // With raising turned off, the main window stays without the stay-on-top state that setupTip
    // dropped.
    WindowHost *w = m_raisesMainWindow ? WindowHost::current() : nullptr;
    if (w)
        w->showTop();
    done(0);
}

void TipDialog::mousePressEvent(QMouseEvent *event)
{
    // Records the press offset so mouseMoveEvent drags the frameless notice.
    m_drag.press(this, event->globalPosition().toPoint());
    QDialog::mousePressEvent(event);
}

void TipDialog::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QDialog::mouseMoveEvent(event);
}
