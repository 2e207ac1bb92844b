#pragma once
#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <functional>

struct PhoneHandle;

// One service of one phone through the adb server ("host:transport:<serial>",
// then the service), spoken directly so that bytes can be streamed and counted.
// Blocking, for a worker thread: every wait has a deadline, and the stop check
// is asked between short slices of it, so that a cancel or a phone that went
// ends the wait within a tenth of a second.
class AdbSocket
{
public:
    AdbSocket();
    ~AdbSocket();
    AdbSocket(const AdbSocket &) = delete;
    AdbSocket &operator=(const AdbSocket &) = delete;

    // Asked between waits; true ends the conversation (wasStopped() tells).
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    bool wasStopped() const { return m_stopped; }
    // The last failure in words for the log (English, with the server's text).
    QString error() const { return m_error; }

    // Switches to the phone and opens the service; false with error() set.
    bool open(const PhoneHandle &phone, const QByteArray &service, int timeoutMs = 10000);
    // Writes all bytes straight to the system's socket, waiting while it is
    // full, so that memory stays small. stallMs: the longest the peer may
    // take no byte.
    bool write(const char *data, qint64 size, int stallMs = 30000);
    bool write(const QByteArray &data, int stallMs = 30000) { return write(data.constData(), data.size(), stallMs); }
    // Waits until everything handed to the socket object (the requests that
    // open a service) has gone to the system.
    bool flush(int stallMs = 30000);
    // Exactly count bytes (count small: a reply header or message).
    bool readExactly(qint64 count, QByteArray *out, int timeoutMs = 30000);
    // Everything until the phone closes the service, at most limit bytes
    // (the rest is dropped and *truncated set); false on a deadline or stop.
    bool readToEnd(QByteArray *out, qint64 limit, int timeoutMs, bool *truncated = nullptr);
    void close();

    // One request to the server itself ("host-serial:<serial>:features"):
    // the text of its OKAY answer; false with *error set.
    static bool hostQuery(const QByteArray &service, QByteArray *answer, QString *error, int timeoutMs = 5000);
    // A host request: the length in four hex digits, then the text.
    static QByteArray request(const QByteArray &text);

private:
    bool connectToServer(int timeoutMs);
    bool expectOkay(int timeoutMs);
    bool shouldStop();
    bool fail(const QString &text);

    QTcpSocket m_socket;
    std::function<bool()> m_stopCheck;
    bool m_stopped = false;
    QString m_error;
};
