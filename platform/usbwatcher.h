#pragma once
// Tells when a USB device is plugged in or pulled out.
#include <QObject>
#include <QStringList>
#include <QTimer>

class UsbWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UsbWatcher(QObject *parent = nullptr);

    void start();
    void stop();
    // How often the device list is looked at while watching.
    void setInterval(int ms) { m_timer.setInterval(ms); }

signals:
    void changed();
    // One look at the device list is over, changed or not.
    void looked();

private:
    void poll();

    QTimer m_timer;
    QStringList m_last;
};
