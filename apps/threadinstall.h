#pragma once
#include "apps/appthreadbase.h"
#include "device/toolcommands.h"

class Settings;

// Installs queued APK files on the phone, one at a time.
class ThreadInstall : public AppThreadBase
{
    Q_OBJECT
public:
    explicit ThreadInstall(QObject *parent = nullptr);

    // Runs only with phone attached, records queued and no run going on.
    void start(const PhoneHandle &phone);

    // How one attempt's output reads. adb echoes the APK path ("pkg: ...",
    // "adb: failed to install <path>: ..."), so only a line that is exactly
    // "Success", or a "Failure [...]" of the phone, decides; LocationRefused is
    // a phone that knows no install location option ("Unknown option -s").
    // UserRefused: the phone asked its user to confirm the install and got
    // no yes (another location would only ask again).
    enum class Outcome { Success, AlreadyExists, StorageFull, Failed, LocationRefused, UserRefused };
    static Outcome classify(const QString &output);
    // The phone's "Failure [...]" reason (without the brackets), empty when
    // the output holds none.
    static QString failureReason(const QString &output);
    static ToolCommand installCommand(const PhoneHandle &phone, const QString &apkPath, bool toSd, bool reinstall);

signals:
    void prvInstall(App app, int value);
    void installed(bool ok, bool storageFull, App app);
    // Sent just before installed(false, ...): the phone's own words (empty when it said nothing).
    void installFailedReason(App app, QString phoneText);
    void installedAll();

public slots:
    // Drops app from the queue, or stops its install when it is the one
    // running; true only in the second case (a report for it still comes).
    // An app that is not with the worker leaves no trace: a cancel kept for
    // it would stop its next install.
    bool cancelInstall(App app);

protected:
    void run() override;

private:
    enum class Attempt { Succeeded, Failed, StorageFull, Cancelled, Refused };
    Attempt install(const App &app, bool toSd);
    // One tool run that gives up when the phone goes, the worker stops or the
    // user cancels app; *cancelledRun tells the last apart.
    QString runCancellable(const ToolCommand &command, const App &app, bool *cancelledRun);
    bool takeCancelled(const App &app);
    bool isCancelled(const App &app) const;
    void installOne(const App &app);

    // Records left queued by stop(), reported as not installed.
    void reportDropped();

    QList<App> m_cancelled;
    // The app being installed, set and cleared under the mutex.
    App m_current;
    bool m_hasCurrent = false;
    // Set once the phone refused the location option in this run.
    bool m_locationRefused = false;
    QString m_lastOutput;
    const Settings *m_settings;
};
