#pragma once
#include "device/phoneaccessproblem.h"
#include "device/phonestatus.h"

#include <QTimer>
#include <QWidget>

class PhoneAccessHelp;
class QLabel;
class QPushButton;
class QProgressIndicator;

// Stands in the phone tab while no phone is connected: how to connect, a
// connect button and a link to help about USB debugging.
class PhoneUnconnectForm : public QWidget
{
    Q_OBJECT
public:
    explicit PhoneUnconnectForm(QWidget *parent = nullptr);

    // How long a connect attempt shows the spinner (20 s).
    void setConnectTimeout(int ms) { m_timeout.setInterval(ms); }
    bool isConnecting() const;

    // The help page: the "usbDebugHelpUrl" setting when set, else our own
    // page, copied out of the resources so that a browser can open it.
    static QUrl helpPageUrl();
    // Opens that page in the system's browser.
    static void showHelpPage();

    // Why a plugged-in phone is not usable; hidden when there is nothing to say.
    PhoneAccessHelp *accessHelp() const { return m_accessHelp; }

public slots:
    void connectChange(PhoneStatus status);
    void connectPhone();
    void openHelp();
    void connecting();
    void timeOut();
    void showAccessProblem(const PhoneAccessProblem &problem);

private:
    QLabel *m_image = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    QProgressIndicator *m_spinner = nullptr;
    QTimer m_timeout;
    PhoneAccessHelp *m_accessHelp = nullptr;
};
