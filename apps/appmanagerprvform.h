#pragma once
#include "device/phonestatus.h"

#include <QTimer>
#include <QWidget>

class PhoneUnconnectForm;
class QLabel;
class QProgressIndicator;

// Stands in the "应用管理" tab while no app list is ready: a status line and
// the spinner; after ten seconds without a phone, the not-connected panel.
class AppManagerPrvForm : public QWidget
{
    Q_OBJECT
public:
    explicit AppManagerPrvForm(QWidget *parent = nullptr);

    // Shown with the spinner running and the ten-second timer started.
    void start();
    // The listing has ended: spinner off, placeholder hidden.
    void stop();

    QString statusText() const;
    bool isSpinning() const;
    bool isTimerActive() const { return m_timer.isActive(); }
    PhoneUnconnectForm *unconnectForm() const { return m_unconnect; }
    void setTimeout(int ms) { m_timeoutMs = ms; }

public slots:
    void connectChanged(PhoneStatus status);
    void prvGotApps();
    void timeOut();

private:
    QLabel *m_label = nullptr;
    QProgressIndicator *m_spinner = nullptr;
    PhoneUnconnectForm *m_unconnect = nullptr;
    QTimer m_timer;
    int m_timeoutMs = 10000;
};
