#pragma once
#include "app/singleton.h"
#include "device/phonehandle.h"
#include "device/phonelist.h"
#include "device/phonestatus.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

class ConnectionThread;
class PhoneModelReader;

// The tracking of attached phones: which phone is attached and in which state.
// It is the only place that knows "the phone" the views show; views take a
// handle() from it and give that to the jobs they start, and a job asks
// isAttached() about its own phone, never about whichever is tracked now.
// Reports arrive from the tracking thread (ConnectionThread);
// signalConnectionChanged is emitted there and reaches receivers in other
// threads queued. The object itself lives in the application's main thread,
// where restarts of the tracking are started. Every method may be called from
// any thread.
class Phone : public QObject, public Singleton<Phone>
{
    Q_OBJECT
    friend class Singleton<Phone>;

public:
    static Phone &instance() { return Singleton<Phone>::instance(); }

    // DEVICE or RECOVERY.
    bool isConnected() const;
    // The phone being followed, for a job to work on; an invalid handle
    // unless a phone is connected (DEVICE or RECOVERY).
    PhoneHandle handle() const;
    // Whether the phone with this serial is connected (DEVICE or RECOVERY):
    // a job's test that its own phone is still there. False for "".
    bool isAttached(const QString &serial) const;
    PhoneStatus status() const { return m_status.load(); }
    QString serialNumber() const;
    // 1 when the serial number names a phone on the network ("address:port").
    int isNetworkDevice() const { return m_isNetworkDevice.load(); }
    // Whether the tracking thread runs.
    bool isTracking() const;

    // Every device the adb server lists, with the models read so far and the
    // chosen one (the phone the rest of this object follows).
    PhoneList phones() const;
    // The chosen phone as jobs take it; invalid while none is listed.
    PhoneHandle chosenPhone() const;
    // Turns to another listed phone; the tracking thread reports it as the
    // followed phone shortly after. Any thread.
    void choosePhone(const QString &serial);
    // The model read for a listed phone (kept while it stays listed).
    void setPhoneModel(const QString &serial, const QString &model);
    // Tracking thread: the latest list, and a choice still to be followed
    // (empty when none; taking it clears it).
    void setListedPhones(const PhoneList &phones);
    QString takeChoiceRequest();

    // Starts the tracking thread unless it runs.
    void startConnect();
    // Ends the tracking thread (waiting at most stopTimeoutMs) and stops the
    // adb server ("kill-server"). Must not be called from the tracking thread.
    void stopConnect();

    // Pause before a new tracking run after UNKNOWN, so that a server that
    // keeps failing is not hammered.
    static constexpr int restartDelayMs = 500;
    static constexpr int stopTimeoutMs = 30000;
    // Limits of the tool runs made on a report (they may run on any thread).
    static constexpr int busyboxStepTimeoutMs = 30000;
    static constexpr int busyboxPushTimeoutMs = 120000;
    static constexpr int fastbootTimeoutMs = 30000;

    // The serial of the first line whose state is "fastboot" in the output of
    // "fastboot devices", or a null string when there is none.
    static QString fastbootSerial(const QString &output);
    // 1 when the serial contains both "." and ":".
    static int networkDeviceFlag(const QString &serial);

public slots:
    void slotConnectionChanged(PhoneStatus connState, QString serialNumber);

signals:
    void signalConnectionChanged(PhoneStatus status);
    // The list, a model or the choice changed (emitted in the changer's thread).
    void phonesChanged();

private:
    Phone();
    ~Phone() override;

    void setSerialNumber(const QString &serial);
    void prepareBusybox(const PhoneHandle &phone);
    void scheduleRestart();
    void onRunEnded();

    std::atomic<PhoneStatus> m_status{UNKNOWN};
    std::atomic<int> m_isNetworkDevice{0};
    mutable QMutex m_lock;
    QString m_serialNumber;
    ConnectionThread *m_thread = nullptr;
    PhoneList m_phones;
    QHash<QString, QString> m_models;
    PhoneModelReader *m_modelReader = nullptr;
    QString m_choiceRequest;
    // Set by an UNKNOWN report; the run's end then starts a new run.
    std::atomic<bool> m_restartPending{false};
    // Bumped by stopConnect so that a restart scheduled before it is dropped.
    std::atomic<int> m_generation{0};
};
