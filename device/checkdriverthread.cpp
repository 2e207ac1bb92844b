/*
 * A worker thread that, while no phone is connected, looks for a phone on the USB bus, asks the
 * adb server for its device list and decides what keeps the phone from use. The verdict is always
 * emitted as accessChecked. downloadDriver is emitted only when a driver may help and the device
 * id differs from the last one reported. That last id sits in a mutex-guarded file-scope variable
 * shared by every instance. A run ends early once m_stop is set or a phone connects.
 */
#include "device/checkdriverthread.h"

#include "app/paths.h"
#include "device/phone.h"
#include "device/usbdevicematch.h"
#include "platform/driverinstaller.h"
#include "platform/usbdevices.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QTcpSocket>

namespace {
QMutex lastIdLock;
QString lastId;
// A device list is a few lines per device.
constexpr int maxListBytes = 64 * 1024;
} // namespace

CheckDriverThread::CheckDriverThread(QObject *parent)
    : QThread(parent)
{
    // Registered so that the type can travel through queued signal connections between threads.
    qRegisterMetaType<PhoneAccessProblem>("PhoneAccessProblem");
}

CheckDriverThread::~CheckDriverThread()
{
    // run checks the flag only between its sleeps, so this wait may last up to one pause.
    m_stop = true;
    wait();
}

void CheckDriverThread::startCheck()
{
    // A call while a check runs is ignored, not queued.
    if (isRunning())
        return;
    m_stop = false;
    start();
}

QString CheckDriverThread::lastReportedId()
{
    QMutexLocker lock(&lastIdLock);
    return lastId;
}

void CheckDriverThread::setLastReportedId(const QString &id)
{
    QMutexLocker lock(&lastIdLock);
    lastId = id;
}

bool CheckDriverThread::stopped() const { return m_stop || Phone::instance().isConnected(); }

QString CheckDriverThread::scanOnce() { return UsbDeviceMatch::scan(UsbDevices::list()); }

QList<TrackedDevice> CheckDriverThread::adbDevices(quint16 port, int timeoutMs, bool *ok)
{
    if (ok)
        *ok = false;
    QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // One deadline covers the connection and every read that follows.
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
        return {};
    // "000c" is the length of "host:devices", 12 bytes, in four hex digits.
    socket.write("000chost:devices");
    auto readExactly = [&](qint64 count, QByteArray *out) {
        while (socket.bytesAvailable() < count) {
            if (deadline.hasExpired())
                return false;
            if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
                && socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() < count)
                return false;
        }
        *out = socket.read(count);
        return true;
    };
    QByteArray okay, lengthText, payload;
    if (!readExactly(4, &okay) || okay != "OKAY" || !readExactly(4, &lengthText))
        return {};
    bool isNumber = false;
    const int length = lengthText.toInt(&isNumber, 16);
    // A zero length is an empty list, and nothing more is read.
    if (!isNumber || length < 0 || length > maxListBytes || (length > 0 && !readExactly(length, &payload)))
        return {};
    // ok is set even for an empty list, so "no devices" can be told apart from "no answer".
    if (ok)
        *ok = true;
    return TrackingParser::parseDeviceList(payload);
}

void CheckDriverThread::run()
{
    qDebug() << "start check driver;";
    if (Phone::instance().isConnected())
        return;
    if (m_stop)
        return;
    QString id;
    // Up to five scans, each after a pause, stopping at the first non-empty id.
    for (int attempt = 0; attempt < 5 && id.isEmpty(); ++attempt) {
        msleep(scanPauseMs);
        if (stopped())
            return;
        id = scanOnce();
    }
    if (stopped())
        return;

    // On this system no driver is needed; what keeps a phone away is told by
    // the bus and the adb server together.
    bool listRead = false;
    const QList<TrackedDevice> listed = adbDevices(adbServerPort(), adbQueryTimeoutMs, &listRead);
    if (!listRead)
        qDebug() << "check driver: no device list from the adb server";
    const PhoneAccessProblem problem = PhoneAccessProblem::decide(UsbDevices::list(), listed);
    if (problem.kind != PhoneAccessProblem::None)
        qDebug().noquote() << QStringLiteral("phone not usable: kind %1, vid %2, adb state \"%3\"")
                                  .arg(problem.kind)
                                  .arg(problem.vendorId, problem.adbState);
    if (stopped())
        return;
    emit accessChecked(problem);
    if (!problem.driverMayHelp())
        return;
    // Without drivers to offer, the wizard is only the help for switching on
    // USB debugging: a phone that shows its ADB interface has it on already.
    if (!DriverInstaller::available() && problem.kind != PhoneAccessProblem::UsbDebuggingOff)
        id.clear();

    // The same id twice in a row is reported once. An empty id is stored too, so a device that
    // goes away and comes back is reported again: "X", then "", then "X" reports "X" twice.
    if (id == lastReportedId())
        return;
    setLastReportedId(id);
    if (id.isEmpty())
        return;
    msleep(confirmPauseMs);
    if (m_stop)
        return;
    // A second scan after a pause confirms the device is still there, and the id it returns is the
    // one emitted.
    const QString again = scanOnce();
    if (!Phone::instance().isConnected() && !again.isEmpty()) {
        qDebug().noquote() << "found device:  " + again;
        emit downloadDriver(again);
    }
}
