#pragma once
#include "device/phoneaccessproblem.h"
#include "device/trackingparser.h"

#include <QList>
#include <QThread>
#include <atomic>

// Looks for a phone that is plugged in but never reached the adb server's
// list: reports a device a driver might help (downloadDriver) and, every run,
// what keeps the phone away on this system (accessChecked).
class CheckDriverThread : public QThread
{
    Q_OBJECT
public:
    explicit CheckDriverThread(QObject *parent = nullptr);
    ~CheckDriverThread() override;

    // Clears the stop flag and starts a run (unless one runs).
    void startCheck();
    void stop() { m_stop = true; }

    // The hardware id reported last (process-wide), so the same device is not
    // reported twice in a row.
    static QString lastReportedId();
    static void setLastReportedId(const QString &id);

    // The adb server's "host:devices" list; *ok false when it could not be read.
    static QList<TrackedDevice> adbDevices(quint16 port, int timeoutMs, bool *ok = nullptr);

    // Pauses of a run (tests shorten them).
    int scanPauseMs = 100;
    int confirmPauseMs = 1000;
    static constexpr int adbQueryTimeoutMs = 3000;

signals:
    void downloadDriver(QString hid);
    void accessChecked(PhoneAccessProblem problem);

protected:
    void run() override;

private:
    bool stopped() const;
    QString scanOnce();

    std::atomic<bool> m_stop{false};
};
