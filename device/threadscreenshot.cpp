/*
 * Takes one screenshot over the adb server's socket protocol, blocking inside the thread. run
 * calls fetch, which first opens a track-devices connection to learn which attached phone to read.
 * It then drops that connection and opens a fresh one, switches it to that phone and asks for the
 * framebuffer service. readHeader and collectPixels read the frame, and run decodes it and emits
 * either gotScreenshot or failed. setPhone and setCollectLimit may be called from another thread,
 * so the serial sits behind m_phoneMutex and the limit in an atomic.
 */
#include "device/threadscreenshot.h"

#include "app/paths.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

constexpr int stepTimeoutMs = 2000;
constexpr int pixelWaitMs = 1000;
// Reserved up front at most; a larger frame grows as its bytes arrive.
constexpr qint64 maxReserve = 64 * 1024 * 1024;
// Longer device lists are not real.
constexpr int maxListLength = 0xffff;

bool connectToServer(QTcpSocket &socket, QString *error)
{
    socket.connectToHost(QHostAddress::LocalHost, adbServerPort());
    if (socket.waitForConnected(stepTimeoutMs))
        return true;
    *error = QStringLiteral("no adb server on port %1: %2").arg(adbServerPort()).arg(socket.errorString());
    return false;
}

} // namespace

ThreadScreenshot::ThreadScreenshot(QObject *parent)
    : QThread(parent)
{
    // Registered so that gotScreenshot can reach receivers in other threads through queued
    // connections.
    qRegisterMetaType<QImage>("QImage");
}

ThreadScreenshot::~ThreadScreenshot()
{
    // readExactly and collectPixels check for interruption between waits of at most 2000 and 1000
    // ms, so wait() returns within about that long.
    requestInterruption();
    wait();
}

void ThreadScreenshot::setPhone(const PhoneHandle &phone)
{
    QMutexLocker lock(&m_phoneMutex);
    m_phone = phone;
}

QString ThreadScreenshot::pickDevice(const QList<TrackedDevice> &devices, bool *legacy, const QString &wanted)
{
    for (const TrackedDevice &d : devices) {
        // Example: with wanted "abc", a device "xyz" in state "device" is passed over even when it
        // is the only one. States other than "device" and "recovery", such as "unauthorized", are
        // never picked.
        if (!wanted.isEmpty() && d.serial != wanted)
            continue;
        if (d.state == QLatin1String("device") || d.state == QLatin1String("recovery")) {
            *legacy = d.state == QLatin1String("recovery");
            return d.serial;
        }
    }
    *legacy = false;
    return QString();
}

QByteArray ThreadScreenshot::hostRequest(const QByteArray &text)
{
    // Example: "host:transport:abc" is 18 bytes long, so it is sent as "0012host:transport:abc";
    // the same rule gives the fixed "0012host:track-devices" and "000Cframebuffer:".
    return QByteArray::number(text.size(), 16).rightJustified(4, '0') + text;
}

bool ThreadScreenshot::readExactly(QTcpSocket &socket, qint64 count, int timeoutMs, QByteArray *out)
{
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesAvailable() < count) {
        if (isInterruptionRequested() || deadline.hasExpired())
            return false;
        // A failed wait ends the read only when the socket is no longer connected and still holds
        // too few bytes; otherwise the loop goes on until the deadline.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
            && socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() < count)
            return false;
    }
    *out = socket.read(count);
    return true;
}

bool ThreadScreenshot::expectOkay(QTcpSocket &socket, const QByteArray &request, QString *error)
{
    socket.write(request);
    QByteArray answer;
    if (readExactly(socket, 4, stepTimeoutMs, &answer) && answer == "OKAY")
        return true;
    *error = QStringLiteral("adb server refused \"%1\": %2")
                 .arg(QString::fromUtf8(request), QString::fromUtf8(answer + socket.read(256)).trimmed());
    return false;
}

QString ThreadScreenshot::findDevice(QTcpSocket &socket, bool *legacy, QString *error)
{
    if (!connectToServer(socket, error) || !expectOkay(socket, "0012host:track-devices", error))
        return QString();
    QByteArray lengthText, list;
    bool ok = false;
    // The list comes as four hex digits of length followed by the text. A length that does not
    // parse leaves ok false and fails, while a length of 0 reads nothing and leads to an empty
    // serial below.
    const int length = readExactly(socket, 4, stepTimeoutMs, &lengthText) ? lengthText.toInt(&ok, 16) : -1;
    if (!ok || length < 0 || length > maxListLength
        || (length > 0 && !readExactly(socket, length, stepTimeoutMs, &list))) {
        *error = QStringLiteral("no device list from the adb server");
        return QString();
    }
    socket.disconnectFromHost();
    QString wanted;
    {
        // Copied under the lock because setPhone may run on another thread during a read.
        QMutexLocker lock(&m_phoneMutex);
        wanted = m_phone.serial;
    }
    const QString serial = pickDevice(TrackingParser::parseDeviceList(list), legacy, wanted);
    if (serial.isEmpty())
        *error = QStringLiteral("no phone to take a screenshot of: \"%1\"").arg(QString::fromUtf8(list).trimmed());
    return serial;
}

bool ThreadScreenshot::readHeader(QTcpSocket &socket, bool legacy, FramebufferFormat *format, QString *error)
{
    QByteArray header;
    // The legacy header is followed by pixel data at once on some servers:
    // take exactly its 16 bytes so that none of the pixels are swallowed.
    const int first = legacy ? FramebufferHeader::legacySize : FramebufferHeader::currentSize;
    if (!readExactly(socket, first, stepTimeoutMs, &header)) {
        *error = QStringLiteral("no frame header");
        return false;
    }
    if (legacy) {
        if (!FramebufferHeader::parseLegacy(header, format, error))
            return false;
        socket.write("00");
        return true;
    }
    // In the current form, the first word of the header decides its full length; only the part
    // beyond the first read is fetched.
    const int full = FramebufferHeader::currentLength(FramebufferHeader::word(header, 0));
    QByteArray rest;
    if (full > first && !readExactly(socket, full - first, stepTimeoutMs, &rest)) {
        *error = QStringLiteral("no frame header");
        return false;
    }
    return FramebufferHeader::parseCurrent(header + rest, format, error);
}

bool ThreadScreenshot::collectPixels(QTcpSocket &socket, qint64 count, QByteArray *pixels, QString *error)
{
    // The whole transfer shares one deadline, so a sender that trickles its bytes fails once the
    // limit has passed.
    QDeadlineTimer deadline(m_collectLimitMs.load());
    QByteArray data;
    // At most 64 MiB is reserved before any byte arrives, whatever size the header gives.
    data.reserve(qMin(count, maxReserve));
    while (data.size() < count) {
        const qint64 ready = qMin(socket.bytesAvailable(), count - data.size());
        if (ready > 0) {
            const qint64 at = data.size();
            data.resize(at + ready);
            socket.read(data.data() + at, ready);
            continue;
        }
        if (isInterruptionRequested()) {
            *error = QStringLiteral("screenshot cancelled");
            return false;
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("pixel data too slow: %1 of %2 bytes in %3 ms")
                         .arg(data.size()).arg(count).arg(m_collectLimitMs.load());
            return false;
        }
        // Each wait lasts at most 1000 ms, so an interruption request is seen within about a
        // second.
        const int wait = int(qMin<qint64>(pixelWaitMs, qMax<qint64>(1, deadline.remainingTime())));
        if (!socket.waitForReadyRead(wait) && socket.state() != QAbstractSocket::ConnectedState
            && socket.bytesAvailable() == 0) {
            *error = QStringLiteral("connection closed after %1 of %2 bytes of pixel data")
                         .arg(data.size()).arg(count);
            return false;
        }
    }
    *pixels = data;
    return true;
}

bool ThreadScreenshot::fetch(FramebufferFormat *format, QByteArray *pixels, QString *error)
{
    QTcpSocket socket;
    bool legacy = false;
    const QString serial = findDevice(socket, &legacy, error);
    // The same socket connects anew for the frame, because after host:transport a connection
    // speaks to the phone instead of the server.
    socket.abort();
    if (serial.isEmpty())
        return false;
    bool ok = connectToServer(socket, error)
              && expectOkay(socket, hostRequest("host:transport:" + serial.toUtf8()), error)
              && expectOkay(socket, "000Cframebuffer:", error)
              && readHeader(socket, legacy, format, error)
              && collectPixels(socket, format->pixelBytes(), pixels, error);
    socket.abort();
    return ok;
}

void ThreadScreenshot::run()
{
    FramebufferFormat format;
    QByteArray pixels;
    QString error;
    if (!fetch(&format, &pixels, &error)) {
        qWarning() << "screenshot:" << error;
        emit failed(error);
        return;
    }
    const QImage image = FramebufferDecoder::decode(std::move(pixels), format);
    emit gotScreenshot(image, image.width(), image.height());
}
