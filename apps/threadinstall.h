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

    // How one attempt's lower-cased output reads.
    enum class Outcome { Success, AlreadyExists, StorageFull, Failed };
    static Outcome classify(const QString &output);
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

    QList<App> m_cancelled;
    QString m_lastOutput;
    const Settings *m_settings;
};
