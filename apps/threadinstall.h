#pragma once
#include "apps/appthreadbase.h"
#include "app/paths.h"

class Settings;

// Installs queued APK files on the phone, one at a time.
class ThreadInstall : public AppThreadBase
{
    Q_OBJECT
public:
    explicit ThreadInstall(QObject *parent = nullptr);

    // Runs only with a phone connected, records queued and no run going on.
    void start();

    // How one attempt's output reads. adb echoes the APK path ("pkg: ...",
    // "adb: failed to install <path>: ..."), so only a line that is exactly
    // "Success", or a "Failure [...]" of the phone, decides; LocationRefused is
    // a phone that knows no install location option ("Unknown option -s").
    enum class Outcome { Success, AlreadyExists, StorageFull, Failed, LocationRefused };
    static Outcome classify(const QString &output);
    // The phone's "Failure [...]" reason (without the brackets), empty when
    // the output holds none.
    static QString failureReason(const QString &output);
    static ToolCommand installCommand(const QString &apkPath, bool toSd, bool reinstall);

signals:
    void prvInstall(App app, int value);
    void installed(bool ok, bool storageFull, App app);
    // Sent just before installed(false, ...): the phone's own words (empty when it said nothing).
    void installFailedReason(App app, QString phoneText);
    void installedAll();

public slots:
    void cancelInstall(App app);

protected:
    void run() override;

private:
    enum class Attempt { Succeeded, Failed, StorageFull, Cancelled };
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
    // Set once the phone refused the location option in this run.
    bool m_locationRefused = false;
    QString m_lastOutput;
    const Settings *m_settings;
};
