/*
 * Runs a private adb server for tests on a free port and answers questions about it over the adb
 * host protocol. The port goes into ANDROID_ADB_SERVER_PORT, so adb commands started afterwards by
 * this process find this server rather than another one. Whether the server is up is judged by
 * asking it "host:version", not by the child process's state; start waits until it answers, and
 * stop waits until it no longer does. hostQuery is the single way of talking to the server, and
 * deviceState reads the device list through it.
 */
#include "adbserver.h"
#include "simprocess.h"

#include "app/paths.h"
#include "device/toolcommands.h"
#include "ports.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Loops until size bytes have arrived, no data comes in time, or the deadline passes, so it can
// return fewer bytes than asked for. Callers treat a short result as failure: it cannot equal
// "OKAY" or parse as a hex length. The wait is clamped to at least 1 ms because remainingTime() is
// -1 for a deadline that never expires, and waitForReadyRead(-1) would block without limit.
QByteArray readExactly(QTcpSocket &socket, qint64 size, const QDeadlineTimer &deadline)
{
    QByteArray data;
    while (data.size() < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        data += socket.read(size - data.size());
        if (deadline.hasExpired())
            break;
    }
    return data;
}

} // namespace

AdbServer::AdbServer(bool startNow)
    : m_port(lumbra::test::freePort())
{
    // Set before the server starts, so adb processes started later by this test process and
    // inherit its environment find this port.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(m_port));
    // The server's own log is long; it goes to a file beside the test's home.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Stderr is appended, so a restart on the same port keeps the earlier run's lines in the same
    // file.
    m_process.setStandardErrorFile(logPath(), QIODevice::Append);
    if (startNow)
        start();
}

AdbServer::~AdbServer()
{
    stop();
}

QString AdbServer::logPath() const
{
    return lumbra::test::testHome() + QStringLiteral("/adb-server-%1.log").arg(m_port);
}

bool AdbServer::start(int timeoutMs)
{
    // A server already answering on the port is kept as it is and counts as started.
    if (isRunning())
        return true;
    lumbra::test::endWithTest(m_process);
    // "nodaemon" keeps the server in the foreground as this child process, so m_process can be
    // waited for and killed.
    m_process.start(toolPath(QStringLiteral("adb")),
                    {QStringLiteral("-P"), QString::number(m_port), QStringLiteral("nodaemon"),
                     QStringLiteral("server")});
    if (!m_process.waitForStarted(5000)) {
        qWarning() << "adb server did not start:" << m_process.errorString();
        return false;
    }
    // Returning from waitForStarted only means the process exists; the server counts as up once it
    // answers a version query.
    const bool up = QTest::qWaitFor([this] { return isRunning(); }, timeoutMs);
    if (!up)
        qWarning() << "adb server on port" << m_port << "did not answer within" << timeoutMs << "ms";
    return up;
}

void AdbServer::stop(int timeoutMs)
{
    // The server is first asked to exit through "kill-server"; killing the child process is the
    // fallback when that does not end it in time.
    if (isRunning()) {
        QProcess kill;
        kill.start(toolPath(QStringLiteral("adb")),
                   {QStringLiteral("-P"), QString::number(m_port), QStringLiteral("kill-server")});
        if (!kill.waitForFinished(timeoutMs))
            kill.kill();
        kill.waitForFinished(1000);
    }
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    // Even after the process is gone, the port is checked until it stops answering, so a following
    // start cannot find the old server still replying.
    if (!waitStopped(timeoutMs))
        qWarning() << "adb server on port" << m_port << "still answers after kill-server";
}

bool AdbServer::restart(int timeoutMs)
{
    stop(timeoutMs);
    return start(timeoutMs);
}

bool AdbServer::isRunning() const
{
    // Any reply counts, even an empty one, because hostQuery returns a non-null value on every
    // successful exchange.
    return !hostQuery(m_port, "host:version", 1000).isNull();
}

bool AdbServer::waitStopped(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return !isRunning(); }, timeoutMs);
}

// Returns a null QByteArray on any failure and a non-null one, possibly empty, on success.
QByteArray AdbServer::hostQuery(quint16 port, const QByteArray &service, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    // A request is the service's length as four hex digits followed by the service; for
    // "host:version", 12 characters, that is "000c" + "host:version".
    socket.write(QByteArray::number(service.size(), 16).rightJustified(4, '0') + service);
    socket.flush();
    if (readExactly(socket, 4, deadline) != "OKAY")
        return QByteArray();
    bool ok = false;
    // The reply after "OKAY" is a four-hex-digit payload length, then the payload.
    const int length = readExactly(socket, 4, deadline).toInt(&ok, 16);
    if (!ok)
        return QByteArray();
    QByteArray payload = readExactly(socket, length, deadline);
    // Reading zero bytes gives a null array, which is turned into an empty non-null one so that
    // success with an empty payload is not taken for failure.
    if (payload.isNull())
        payload = QByteArray("");
    return payload;
}

QString AdbServer::deviceState(quint16 port, const QString &serial)
{
    // Each line of the list is "serial<TAB>state". The result is the state of the first line whose
    // serial matches, or a null string if none matches or the query failed.
    const QByteArray list = hostQuery(port, "host:devices");
    for (const QByteArray &line : list.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() >= 2 && QString::fromUtf8(fields[0]) == serial)
            return QString::fromUtf8(fields[1]);
    }
    return QString();
}
