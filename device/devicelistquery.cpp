/*
 * Sends "host:devices" with the length prefix 000c (12 characters) and expects OKAY. It then reads
 * a four-hex-digit length and that many bytes, and hands them to TrackingParser::parseDeviceList.
 * One deadline bounds the connect and all the reads.
 */
#include "device/devicelistquery.h"

#include "device/trackingparser.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Unlike the tracking reader, this gives up entirely on timeout, so a partial answer never reaches
// the parser.
bool readExactly(QTcpSocket &socket, int count, const QDeadlineTimer &deadline, QByteArray *out)
{
    out->clear();
    while (out->size() < count) {
        if (socket.bytesAvailable() == 0
            && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        *out += socket.read(count - out->size());
    }
    return true;
}

} // namespace

std::optional<QList<TrackedDevice>> DeviceListQuery::fetch(quint16 port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    socket.write("000chost:devices");
    QByteArray answer, lengthText, list;
    if (!readExactly(socket, 4, deadline, &answer) || answer != "OKAY"
        || !readExactly(socket, 4, deadline, &lengthText))
        return std::nullopt;
    bool ok = false;
    // For example "001a" means 26 bytes follow. An unparsable, negative or over-limit length ends
    // the query with nothing.
    const int length = lengthText.toInt(&ok, 16);
    if (!ok || length < 0 || length > maxListBytes || !readExactly(socket, length, deadline, &list))
        return std::nullopt;
    return TrackingParser::parseDeviceList(list);
}
