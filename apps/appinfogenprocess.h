#pragma once
#include "apps/app.h"
#include "device/phonehandle.h"

#include <QElapsedTimer>
#include <QObject>

class QTimer;

class AsyncToolProcess;

// Pulls one APK from the phone into the private work folder and reads it.
// Lives in the scanning thread; reports there by gotApp(this).
class AppInfoGenProcess : public QObject
{
    Q_OBJECT
public:
    explicit AppInfoGenProcess(const PhoneHandle &phone, QObject *parent = nullptr);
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
    // Whether an APK of the listed size may be pulled into a folder with
    // freeBytes left: a plain byte count, not beyond the largest APK taken,
    // and room to spare after it. *reason says why not.
    static bool pullAllowed(const QString &listedSize, qint64 freeBytes, QString *reason = nullptr);
    // How long a pull of that many bytes may take.
    static int pullTimeLimitMs(qint64 bytes);

signals:
    void gotApp(AppInfoGenProcess *reader);


public slots:
    void finished(int exitCode);

private:
    const PhoneHandle m_phone;
    void readPulledApk();
    void report();

    void watchPull();

    AsyncToolProcess *m_process;
    QTimer *m_watch;
    QElapsedTimer m_pullClock;
    qint64 m_expectedBytes = 0;
    QString m_abortReason;
};
