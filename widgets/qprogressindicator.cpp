/*
 * Busy spinner driven by a Qt timer: each tick advances the angle 30 degrees and repaints, and
 * each paint draws twelve capsules round the centre, fading backwards from the current angle. A
 * timer id of -1 means stopped.
 */
#include "widgets/qprogressindicator.h"

#include <QPainter>
#include <QTimerEvent>

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void QProgressIndicator::startAnimation()
{
    m_angle = 0;
    // Restarting a running spinner only resets the angle; no second timer is started.
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay);
}

void QProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_delay = delay;
    // With the spinner stopped the new delay is only stored and used by the next start.
    if (m_timerId != -1)
        m_timerId = startTimer(m_delay);
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(QColor color)
{
    m_color = color;
    update();
}

void QProgressIndicator::setImage(QImage pixmap)
{
    m_image = pixmap;
}

void QProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return QWidget::timerEvent(event);
    // With the default 40 ms delay a full turn of 12 steps takes 480 ms.
    m_angle = (m_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!m_displayedWhenStopped && !isAnimated())
        return;

    const int w = qMin(width(), height());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal outerRadius = (w - 1) * 0.5;
    const qreal innerRadius = outerRadius * 0.38;
    const qreal capsuleHeight = outerRadius - innerRadius;
    // For a 20-pixel square: outer radius 9.5, inner 3.61, capsule height about 5.89 and width
    // about 2.06.
    const qreal capsuleWidth = (w > 32) ? capsuleHeight * 0.23 : capsuleHeight * 0.35;
    const qreal capsuleRadius = capsuleWidth / 2;

    for (int i = 0; i < 12; ++i) {
        QColor c = m_color;
        // Alpha falls from 1 for the capsule at the current angle to 1/12 for the one 330 degrees
        // behind it.
        c.setAlphaF(1.0f - (i / 12.0f));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.save();
        p.translate(rect().center());
        p.rotate(m_angle - i * 30.0f);
        p.drawRoundedRect(QRectF(-capsuleWidth * 0.5, -(innerRadius + capsuleHeight), capsuleWidth, capsuleHeight),
                          capsuleRadius, capsuleRadius);
        p.restore();
    }
}
