/*
 * Declares the spinner widget: its delay, its visibility when stopped and its colour are Qt
 * properties, and the slots start, stop and restyle it at run time.
 */
#pragma once
#include <QColor>
#include <QImage>
#include <QWidget>

// A small busy spinner: twelve capsules fading round a centre.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit QProgressIndicator(QWidget *parent = nullptr);

    int animationDelay() const { return m_delay; }
    // Running is known only from the timer id; there is no separate flag.
    bool isAnimated() const { return m_timerId != -1; }
    bool isDisplayedWhenStopped() const { return m_displayedWhenStopped; }
    const QColor &color() const { return m_color; }
    // Current rotation in degrees, a multiple of 30 from 0 to 330.
    int angle() const { return m_angle; }

    QSize sizeHint() const override { return QSize(20, 20); }
    bool hasHeightForWidth() const override { return true; }
    // Height follows width, so a layout keeps the spinner square; painting uses the smaller side
    // anyway.
    int heightForWidth(int w) const override { return w; }

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(QColor color);
    // Kept for callers that hand one over; the spinner draws its capsules regardless.
    void setImage(QImage pixmap);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_angle = 0;
    int m_timerId = -1;
    // Milliseconds between steps.
    int m_delay = 40;
    bool m_displayedWhenStopped = false;
    QColor m_color = QColor(146, 212, 62);
    QImage m_image;
};
