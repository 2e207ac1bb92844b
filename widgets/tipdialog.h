#pragma once
#include "widgets/windowdragger.h"

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QAbstractButton;
class QTimer;

// Where a notice of the given size sits: lower right corner of the work area
// (the screen without its panels), 25 pixels in from both edges.
QPoint tipDialogPosition(const QSize &size, const QRect &workArea);

// Base of the notices that close themselves.
class TipDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TipDialog(QWidget *parent = nullptr);

    virtual int autoCloseDelay() const { return 10000; }

    // Shows the notice (again) and closes it after autoCloseDelay() from now.
    // A notice that is built but never shown never closes itself, and so
    // never brings the main window up.
    void showTip();
    // Whether closing the notice brings the main window up (it does unless told).
    void setRaisesMainWindow(bool raises) { m_raisesMainWindow = raises; }

public slots:
    void clickedCancel();

protected:
    // Concrete notices set closeButton from their form first.
    void setupTip();

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Each showing starts its own countdown; hiding ends it.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    QAbstractButton *closeButton = nullptr;

private:
    WindowDragger m_drag;
    QTimer *m_closeTimer = nullptr;
    bool m_raisesMainWindow = true;
};
