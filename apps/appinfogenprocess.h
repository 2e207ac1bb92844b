#pragma once
#include "apps/app.h"

#include <QObject>

class AsyncToolProcess;

// Pulls one APK from the phone into the private work folder and reads it.
// Lives in the scanning thread; reports there by gotApp(this).
class AppInfoGenProcess : public QObject
{
    Q_OBJECT
public:
    explicit AppInfoGenProcess(QObject *parent = nullptr);
    ~AppInfoGenProcess() override;

    void start(const App &app);

    App app;
    bool ok = false;

    // Where the APK listed at phonePath is pulled to: a name made from a hash
    // of the phone path, never the phone's own name.
    static QString pullPath(const QString &phonePath);
    // Whether the pull tool's output reports a failed pull.
    static bool pullFailed(const QString &output);
    QString pulledFile() const { return pullPath(app.apkFile); }

signals:
    void gotApp(AppInfoGenProcess *reader);

public slots:
    void finished(int exitCode);

private:
    void readPulledApk();
    void report();

    AsyncToolProcess *m_process;
};
