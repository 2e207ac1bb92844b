#pragma once
#include "ui/windowdragger.h"

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QAbstractButton;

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

    // Shows the notice and closes it again after autoCloseDelay().
    void showTip();

public slots:
    void clickedCancel();

protected:
    // Concrete notices set closeButton from their form first.
    void setupTip();

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

    QAbstractButton *closeButton = nullptr;

private:
    WindowDragger m_drag;
};
