/*
 * Runs one tracking session against the local adb server. run() clears stale state and starts the
 * server, openTracking sends the track request and waits for OKAY, and follow() polls the socket,
 * feeds the bytes to a TrackingParser and hands the list and each status change to the Phone. The
 * stop flag is checked after each long step and on every poll, and each failure ends the session
 * with an UNKNOWN report.
 */
#include "device/connectionthread.h"

#include "app/paths.h"
#include "device/adbservercontrol.h"
#include "device/phone.h"
#include "device/trackingparser.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

// The four hex digits are the adb length prefix: "host:track-devices" has 18 characters, which is
// 0x12.
const QByteArray trackRequest = QByteArrayLiteral("0012host:track-devices");

// Collects up to size bytes before the deadline. On timeout it returns whatever arrived, so a
// short answer just fails the caller's comparison. qMax keeps each wait at least 1 ms once the
// deadline has passed.
QByteArray readExactly(QTcpSocket &socket, int size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray data;
    while (data.size() < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        data += socket.read(size - data.size());
    }
    return data;
}

} // namespace

ConnectionThread::ConnectionThread(Phone *phone, QObject *parent)
    : QThread(parent)
    , m_phone(phone)
{
}

ConnectionThread::~ConnectionThread()
{
    requestStop();
    // The wait is bounded. While following, run notices the flag within about pollMs, but the
    // connect and answer waits can each take up to 2 s.
    wait(5000);
}

void ConnectionThread::run()
{
    const quint16 port = adbServerPort();
    AdbServerControl::clearStale(port);
    AdbServerControl::start(m_stopRequested);
    if (m_stopRequested) {
        qDebug("exist connect thread");
        return;
    }
    QTcpSocket socket;
    if (!openTracking(socket))
        return;
    if (m_stopRequested) {
        qDebug("exist connect thread");
        return;
    }
    follow(socket);
}

bool ConnectionThread::openTracking(QTcpSocket &socket)
{
    const quint16 port = adbServerPort();
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        qWarning().noquote() << "device tracking: no adb server on port" << port << "-" << socket.errorString();
        report(UNKNOWN, QString());
        return false;
    }
    socket.write(trackRequest);
    socket.flush();
    const QByteArray answer = readExactly(socket, 4, answerTimeoutMs);
    if (answer != "OKAY") {
        qWarning().noquote() << "device tracking: the adb server answered" << answer << "instead of OKAY";
        report(UNKNOWN, QString());
        return false;
    }
    return true;
}

void ConnectionThread::follow(QTcpSocket &socket)
{
    TrackingParser parser(m_phone->serialNumber());
    PhoneList listed;
    for (;;) {
        if (m_stopRequested) {
            qDebug("exist connect thread");
            return;
        }
        // Waiting at most pollMs means the stop flag and choice requests are checked about every
        // 50 ms, even when the server sends nothing.
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(pollMs);
        const QByteArray bytes = socket.readAll();
        if (!bytes.isEmpty()) {
            const QList<TrackingReport> reports = parser.feed(bytes);
            // The list first: whoever hears of the followed phone finds it there.
            if (!(parser.phones().phones() == listed.phones()) || parser.phones().chosenSerial() != listed.chosenSerial()) {
                listed = parser.phones();
                m_phone->setListedPhones(listed);
            }
            for (const TrackingReport &r : reports)
                report(r.status, r.serial);
        }
        const QString wanted = m_phone->takeChoiceRequest();
        if (!wanted.isEmpty()) {
            // Switching the followed serial changes the list's chosen entry, so the list is
            // published again before any status for the new choice.
            const std::optional<TrackingReport> turned = parser.follow(wanted);
            listed = parser.phones();
            m_phone->setListedPhones(listed);
            if (turned)
                report(turned->status, turned->serial);
        }
        // The connection counts as lost only after every buffered byte has been parsed, so changes
        // sent just before the server closed are still reported.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            qWarning().noquote() << "device tracking: connection to the adb server lost -" << socket.errorString();
            report(UNKNOWN, QString());
            return;
        }
    }
}

void ConnectionThread::report(PhoneStatus status, const QString &serial)
{
    m_phone->slotConnectionChanged(status, serial);
}
