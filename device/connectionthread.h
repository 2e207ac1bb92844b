#pragma once
#include "device/phonestatus.h"

#include <QString>
#include <QThread>
#include <atomic>

class Phone;
class QTcpSocket;

// Follows the adb server's device list ("host:track-devices") and reports each
// change to its Phone by direct call, in this thread. A run ends on a stop
// request, or after reporting UNKNOWN when the server cannot be reached or the
// connection to it is lost; the owner then starts a new run.
class ConnectionThread : public QThread
{
    Q_OBJECT
public:
    explicit ConnectionThread(Phone *phone, QObject *parent = nullptr);
    ~ConnectionThread() override;

    void requestStop() { m_stopRequested = true; }
    // Clears an earlier stop request and starts a run. The flag is cleared
    // here, not in run(): a stop asked for before the new thread gets going
    // must not be lost.
    void startRun()
    {
        m_stopRequested = false;
        start();
    }

    static constexpr int connectTimeoutMs = 2000;
    static constexpr int answerTimeoutMs = 2000;
    static constexpr int pollMs = 50;

protected:
    void run() override;

private:
    bool openTracking(QTcpSocket &socket);
    void follow(QTcpSocket &socket);
    void report(PhoneStatus status, const QString &serial);

    Phone *m_phone;
    std::atomic<bool> m_stopRequested{false};
};
