#pragma once
#include "ui/windowdragger.h"

#include <QDialog>
#include <QTimer>

// First step of the driver wizard: how to switch on USB debugging. Closes by
// itself as soon as a phone becomes usable.
class PhoneInstallDriver1Form : public QDialog
{
    Q_OBJECT
public:
    explicit PhoneInstallDriver1Form(QWidget *parent = nullptr);

signals:
    void ok();
    void cancel();

public slots:
    void step2();
    void cancelDlg();
    void timeDone();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QTimer m_timer;
    WindowDragger m_drag;
    bool m_finished = false;
};
