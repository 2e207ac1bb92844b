#pragma once
#include "device/phoneaccessproblem.h"

#include <QFrame>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class UdevRuleInstaller;

// On the connection screen: why the plugged-in phone is not usable and the one
// step that fixes it. Hidden while there is nothing to say.
class PhoneAccessHelp : public QFrame
{
    Q_OBJECT
public:
    explicit PhoneAccessHelp(QWidget *parent = nullptr);

    PhoneAccessProblem problem() const { return m_problem; }
    QString titleText() const;
    QString helpText() const;
    // The rule and commands shown for doing it by hand (no-permission case).
    QString manualText() const;
    QString statusText() const;

public slots:
    void setProblem(const PhoneAccessProblem &problem);
    void clear();
    // Writes the udev rule for the phone's vendor through the privilege
    // prompt, then restarts the adb server.
    void installRule();

signals:
    void usbDebuggingHelpRequested();

private:
    void ruleInstalled(bool ok, const QString &message);

    PhoneAccessProblem m_problem;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_usbHelpButton = nullptr;
    QPushButton *m_ruleButton = nullptr;
    QLabel *m_manualCaption = nullptr;
    QPlainTextEdit *m_manual = nullptr;
    UdevRuleInstaller *m_installer = nullptr;
};
