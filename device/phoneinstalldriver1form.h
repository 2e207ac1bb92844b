#pragma once
#include "widgets/windowdragger.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// First step of the driver wizard: how to switch on USB debugging. Closes by
// itself as soon as a phone becomes usable.
class PhoneInstallDriver1Form : public QDialog
{
    Q_OBJECT
public:
    explicit PhoneInstallDriver1Form(QWidget *parent = nullptr);

    // For a system that reaches phones without a driver: the step becomes the
    // whole help (what else the phone may ask for, the udev rule for this
    // vendor) and its button closes it instead of going on to a download.
    // Call before showing it.
    void showSystemHelp(const QString &vendorId);
    bool showsSystemHelp() const { return m_systemHelpShown; }
    QString systemHelp() const;
    // The steps after USB debugging is on (Chinese, plain text).
    static QString systemHelpText();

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
    QPushButton *m_okButton = nullptr;
    QLabel *m_stepImage = nullptr;
    QLabel *m_systemHelp = nullptr;
    QPlainTextEdit *m_rule = nullptr;
    QPushButton *m_helpLink = nullptr;
    bool m_systemHelpShown = false;
    WindowDragger m_drag;
    bool m_finished = false;
};
