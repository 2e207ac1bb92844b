#pragma once
// One simulated phone (sim/phone.py) attached to this process's adb server.
//
//   AdbServer adb;                         // sets ANDROID_ADB_SERVER_PORT first
//   SimPhone phone;                        // or SimPhone phone({"--model", "X9"});
//                                          // or SimPhone phone(SimPhone::profileArguments("modern"));
//   QVERIFY(phone.isRunning());
//   QVERIFY(phone.waitAttached());         // listed as "device" by the server
//   phone.config({{"storage_full", true}});
//   phone.addApp(apkPath, "internal");
//   phone.unplug(); phone.replug();
//   QStringList shell = phone.shellCommands();   // "shell:" services received, in order
//   QByteArray bytes = phone.file("/mnt/sdcard/busybox/busybox");
//
// Every call has a time limit and never runs an adb client. The destructor
// unplugs the phone and stops the simulator. Control calls are blocking
// socket requests, so they work in any thread and need no event loop.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimPhone
{
public:
    // extraArguments go to sim/phone.py (e.g. "--state", "recovery").
    explicit SimPhone(const QStringList &extraArguments = {}, int timeoutMs = 15000);
    // The phone's profiles: "classic" (an older phone, the default) and
    // "modern" (Android 13 on arm64). A data table over profiles() runs a
    // test against each: SimPhone phone(SimPhone::profileArguments(profile)).
    static QStringList profiles();
    static QStringList profileArguments(const QString &profile);
    ~SimPhone();
    SimPhone(const SimPhone &) = delete;
    SimPhone &operator=(const SimPhone &) = delete;

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    quint16 controlPort() const { return m_controlPort; }
    quint16 adbPort() const { return m_adbPort; }
    QString serial() const;

    // Waits until the adb server lists the phone in the given state.
    bool waitAttached(int timeoutMs = 15000, const QString &state = QStringLiteral("device")) const;
    // Waits until the adb server no longer lists the phone.
    bool waitDetached(int timeoutMs = 15000) const;

    QJsonObject state();
    QJsonObject config(const QJsonObject &settings);
    // location: "system", "internal", "asec" or "sd-ext". Returns the added app records.
    QJsonArray addApp(const QString &hostApkPath, const QString &location = QStringLiteral("internal"));
    // Removes an installed app and its APK files, as "pm uninstall" does; false when it was not there.
    bool uninstall(const QString &package);
    // Removes a file, or a folder with everything below it; false when there was none.
    bool removeFiles(const QString &path);
    bool unplug();
    bool replug();
    QJsonArray received();
    // The services opened ("shell:...", "sync:", "framebuffer:", ...), in order.
    QStringList services();
    // The shell commands received (the text after "shell:"), in order.
    QStringList shellCommands();
    // Whether a configured fault has struck since the log was last reset.
    bool faultStruck();
    bool resetLog();
    // A file of the phone's file system; a null QByteArray when it does not exist.
    QByteArray file(const QString &path);
    bool putFile(const QString &path, const QByteArray &content, int mode = 0644);
    // Every file below folder (at any depth), by path, with its size.
    QJsonObject filesUnder(const QString &folder);

    // One control request; *status gets the HTTP status (0 when unreachable).
    QByteArray request(const QByteArray &method, const QString &pathAndQuery,
                       const QByteArray &body = QByteArray(), int *status = nullptr,
                       int timeoutMs = 15000);

private:
    QJsonObject post(const QString &path, const QJsonObject &body);

    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_controlPort = 0;
    quint16 m_adbPort = 0;
};
