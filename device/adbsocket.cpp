/*
 * Speaks the adb server's wire protocol over a local TCP socket. Each host request is a
 * four-hex-digit length and its text, and the answer is "OKAY", or "FAIL" with a length-prefixed
 * message. open connects, switches the transport to the phone's serial and opens the service,
 * after which write, flush, readExactly and readToEnd move the data. Every wait is cut into slices
 * of at most 100 ms that call shouldStop, and every failure stores its text through fail and
 * returns false; hostQuery makes one-shot queries on a temporary instance.
 */
#include "device/adbsocket.h"

#include "app/paths.h"
#include "device/phonehandle.h"
#include "platform/socketsend.h"

#include <QDeadlineTimer>
#include <QHostAddress>

namespace {

// Every wait is cut into slices of this length to ask the stop check.
constexpr int sliceMs = 100;
// A FAIL text of the server is a sentence; anything longer is not one.
constexpr qint64 maxFailText = 4096;

} // namespace

AdbSocket::AdbSocket() = default;

AdbSocket::~AdbSocket()
{
    close();
}

QByteArray AdbSocket::request(const QByteArray &text)
{
    // "host:devices" has 12 bytes, so 12 becomes "c" and is padded to "000c" before the text.
    return QByteArray::number(text.size(), 16).rightJustified(4, '0') + text;
}

bool AdbSocket::fail(const QString &text)
{
    m_error = text;
    return false;
}

bool AdbSocket::shouldStop()
{
    // Once the check returns true the stop latches until open clears it, and every later call
    // writes "stopped" over m_error again.
    if (!m_stopped && m_stopCheck && m_stopCheck())
        m_stopped = true;
    if (m_stopped)
        m_error = QStringLiteral("stopped");
    return m_stopped;
}

bool AdbSocket::connectToServer(int timeoutMs)
{
    const quint16 port = adbServerPort();
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() != QAbstractSocket::ConnectedState) {
        if (shouldStop())
            return false;
        // UnconnectedState means the attempt has already failed (refused, for example), so it is
        // reported at once instead of after the whole deadline.
        if (deadline.hasExpired() || m_socket.state() == QAbstractSocket::UnconnectedState)
            return fail(QStringLiteral("no adb server on port %1: %2").arg(port).arg(m_socket.errorString()));
        // The wait is kept between 1 and 100 ms, so shouldStop runs at least every tenth of a
        // second.
        m_socket.waitForConnected(int(qBound(qint64(1), deadline.remainingTime(), qint64(sliceMs))));
    }
    // Requests and the last bytes of a file are small writes that the server
    // answers: waiting to merge them costs a delayed acknowledgement each.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

bool AdbSocket::expectOkay(int timeoutMs)
{
    QByteArray status;
    if (!readExactly(4, &status, timeoutMs))
        return false;
    if (status == "OKAY")
        return true;
    QByteArray length;
    QByteArray text;
    bool ok = false;
    // The FAIL message is read only when its length parses and is at most 4096; otherwise the
    // error holds just the status. Any four bytes other than OKAY are reported as a refusal.
    if (status == "FAIL" && readExactly(4, &length, timeoutMs)) {
        const qint64 size = length.toLongLong(&ok, 16);
        if (ok && size <= maxFailText)
            readExactly(size, &text, timeoutMs);
    }
    return fail(QStringLiteral("adb server refused: %1").arg(QString::fromUtf8(status + ' ' + text)));
}

bool AdbSocket::open(const PhoneHandle &phone, const QByteArray &service, int timeoutMs)
{
    // An earlier connection is dropped and the stop latch cleared, so one instance can be opened
    // again after a stop.
    close();
    m_stopped = false;
    if (!phone.isValid())
        return fail(QStringLiteral("no phone"));
    if (!connectToServer(timeoutMs))
        return false;
    // A serial "abc" gives "host:transport:abc", 18 bytes, sent as "0012host:transport:abc".
    m_socket.write(request("host:transport:" + phone.serial.toUtf8()));
    if (!expectOkay(timeoutMs))
        return false;
    m_socket.write(request(service));
    return expectOkay(timeoutMs);
}

bool AdbSocket::write(const char *data, qint64 size, int stallMs)
{
    // What the socket object still holds goes first, to keep the order.
    if (!flush(stallMs))
        return false;
    if (shouldStop())
        return false;
    // Straight to the system: copying through the socket object's buffer cost
    // a copy per byte, and the adb server then read bytes long out of the
    // processor's cache; a 200 MB install was slower than adb's own.
    QDeadlineTimer deadline(stallMs);
    qint64 at = 0;
    while (at < size) {
        QString problem;
        // A negative count is an error, zero means the system buffer is full, and a positive count
        // is progress. Progress resets the deadline, so stallMs limits idle time, not the whole
        // transfer.
        const qint64 n = SocketSend::sendBytes(m_socket.socketDescriptor(), data + at, size - at, &problem);
        if (n < 0)
            return fail(QStringLiteral("write failed: %1").arg(problem));
        if (n > 0) {
            at += n;
            deadline.setRemainingTime(stallMs);
            continue;
        }
        if (shouldStop())
            return false;
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return fail(QStringLiteral("connection closed while writing: %1").arg(m_socket.errorString()));
        // A socket that claims room yet takes nothing still runs out of time.
        SocketSend::waitForRoom(m_socket.socketDescriptor(), sliceMs);
        if (deadline.hasExpired())
            return fail(QStringLiteral("the phone took no data for %1 s").arg(stallMs / 1000));
    }
    return true;
}

bool AdbSocket::flush(int stallMs)
{
    QDeadlineTimer deadline(stallMs);
    while (m_socket.bytesToWrite() > 0) {
        if (shouldStop())
            return false;
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return fail(QStringLiteral("connection closed while writing: %1").arg(m_socket.errorString()));
        const qint64 before = m_socket.bytesToWrite();
        m_socket.waitForBytesWritten(sliceMs);
        // The deadline restarts only when the buffered count falls, so stallMs limits how long no
        // byte leaves.
        if (m_socket.bytesToWrite() < before)
            deadline.setRemainingTime(stallMs);
        else if (deadline.hasExpired())
            return fail(QStringLiteral("the phone took no data for %1 s").arg(stallMs / 1000));
    }
    return true;
}

bool AdbSocket::readExactly(qint64 count, QByteArray *out, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.bytesAvailable() < count) {
        if (shouldStop())
            return false;
        if (deadline.hasExpired())
            return fail(QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000));
        // Bytes already buffered can still be read after the peer closes; this fails only when
        // fewer than count remain.
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() < count)
            return fail(QStringLiteral("connection closed after %1 of %2 bytes").arg(m_socket.bytesAvailable()).arg(count));
        m_socket.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(sliceMs))));
    }
    *out = m_socket.read(count);
    return true;
}

bool AdbSocket::readToEnd(QByteArray *out, qint64 limit, int timeoutMs, bool *truncated)
{
    out->clear();
    if (truncated)
        *truncated = false;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QByteArray chunk = m_socket.readAll();
        // Reading goes on past the limit so the end of the answer is still found: with limit 10
        // and chunks of 6 and 8 bytes, all 6 are kept, then 4, and *truncated is set.
        const qint64 room = limit - out->size();
        if (chunk.size() > room && truncated)
            *truncated = true;
        out->append(chunk.left(qMax<qint64>(0, room)));
        // The answer ends when the peer has closed and nothing is left buffered.
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
            return true;
        if (shouldStop())
            return false;
        if (deadline.hasExpired())
            return fail(QStringLiteral("no end of answer within %1 s").arg(timeoutMs / 1000));
        m_socket.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(sliceMs))));
    }
}

void AdbSocket::close()
{
    m_socket.abort();
}

bool AdbSocket::hostQuery(const QByteArray &service, QByteArray *answer, QString *error, int timeoutMs)
{
    // A fresh instance has no stop check, so only the deadline ends its waits.
    AdbSocket socket;
    QByteArray length;
    bool ok = socket.connectToServer(timeoutMs);
    if (ok) {
        socket.m_socket.write(request(service));
        ok = socket.expectOkay(timeoutMs) && socket.readExactly(4, &length, timeoutMs);
    }
    if (ok) {
        const qint64 size = length.toLongLong(&ok, 16);
        // The length must fit in four hex digits (0 to 0xffff).
        ok = ok && size >= 0 && size <= 0xffff && socket.readExactly(size, answer, timeoutMs);
        // A failed read has already set m_error; only a length that does not parse needs its own
        // text here.
        if (!ok && socket.m_error.isEmpty())
            socket.m_error = QStringLiteral("bad answer length %1").arg(QString::fromLatin1(length));
    }
    if (!ok && error)
        *error = socket.m_error;
    return ok;
}
