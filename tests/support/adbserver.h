#pragma once
// A private, real adb server for one test process.
//
//   AdbServer adb;                       // free port, ANDROID_ADB_SERVER_PORT set
//   QVERIFY2(adb.isRunning(), "adb server did not start");
//   SimPhone phone;                      // attaches to adb.port()
//   adb.restart();                       // kill-server, then a fresh server on the same port
//   AdbServer::hostQuery(adb.port(), "host:devices");   // the device list, no adb client run
//
// The constructor sets ANDROID_ADB_SERVER_PORT for this process, so the code
// under test and every adb it starts use the private server. The destructor
// runs "adb -P <port> kill-server" and ends the server process.
#include <QByteArray>
#include <QProcess>
#include <QString>

class AdbServer
{
public:
    // startNow = false only reserves the port and sets the environment.
    explicit AdbServer(bool startNow = true);
    ~AdbServer();
    AdbServer(const AdbServer &) = delete;
    AdbServer &operator=(const AdbServer &) = delete;

    quint16 port() const { return m_port; }
    // Starts "adb -P port nodaemon server" and waits (at most timeoutMs) until it answers.
    bool start(int timeoutMs = 15000);
    // "adb -P port kill-server", then waits until the port no longer answers.
    void stop(int timeoutMs = 10000);
    bool restart(int timeoutMs = 15000);
    // The file that receives the server's log output.
    QString logPath() const;
    // Whether a server answers on the port (whoever started it).
    bool isRunning() const;
    // Waits until no server answers on the port.
    bool waitStopped(int timeoutMs = 10000) const;

    // One host-protocol request ("host:devices", "host:version", ...) over a
    // socket: the payload after OKAY, or a null QByteArray when the server is
    // unreachable or answers FAIL. Never starts a server.
    static QByteArray hostQuery(quint16 port, const QByteArray &service, int timeoutMs = 3000);
    // The serial's state in "host:devices" ("device", "offline", ...), empty when not listed.
    static QString deviceState(quint16 port, const QString &serial);

private:
    quint16 m_port = 0;
    QProcess m_process;
};
