#pragma once
#include "app/singleton.h"
#include "device/phonestatus.h"

#include <QObject>
#include <QString>
#include <atomic>

class ConnectionThread;

// The process-wide view of the attached phone. Reports arrive from the
// tracking thread; signalConnectionChanged reaches GUI receivers queued.
class Phone : public QObject, public Singleton<Phone>
{
    Q_OBJECT
    friend class Singleton<Phone>;

public:
    static Phone &instance() { return Singleton<Phone>::instance(); }

    bool isConnected() const;
    PhoneStatus status() const { return m_status.load(); }
    QString serialNumber() const;
    int isNetworkDevice() const { return m_isNetworkDevice.load(); }

    // Starts the tracking thread unless it runs.
    void startConnect();
    // Ends the tracking thread and stops the adb server ("kill-server").
    void stopConnect();

public slots:
    void slotConnectionChanged(PhoneStatus connState, QString serialNumber);

signals:
    void signalConnectionChanged(PhoneStatus status);

private:
    Phone();
    ~Phone() override;

    std::atomic<PhoneStatus> m_status{UNKNOWN};
    std::atomic<int> m_isNetworkDevice{0};
    mutable class QMutex *m_serialLock;
    QString m_serialNumber;
    ConnectionThread *m_thread = nullptr;
};
