#include "device/phone.h"

#include "device/toolcommands.h"
#include "device/adbservercontrol.h"
#include "device/busybox.h"
#include "device/connectionthread.h"
#include "device/phonemodelreader.h"
#include "device/toolrunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>
#include <utility>

namespace {

const QString sdBusyboxFolder = QStringLiteral("/mnt/sdcard/busybox/");
const QString tmpBusybox = QStringLiteral("/data/local/tmp/busybox");

void logLine(const QString &text)
{
    qDebug().noquote() << text;
}

} // namespace

Phone::Phone()
{
    qRegisterMetaType<PhoneStatus>("PhoneStatus");
    // Made before the move below, so that it moves along as a child: made
    // after it, from another thread, it could not have this as its parent.
    m_thread = new ConnectionThread(this, this);
    m_modelReader = new PhoneModelReader(this);
    // Restarts are started from this object's thread: keep it where an event
    // loop runs, whichever thread asked for the instance first.
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    connect(m_thread, &QThread::finished, this, &Phone::onRunEnded, Qt::QueuedConnection);
    // The models are read by adb runs this thread watches, never blocking the tracking.
    connect(this, &Phone::phonesChanged, m_modelReader, [this] { m_modelReader->readMissing(phones()); },
            Qt::QueuedConnection);
    connect(m_modelReader, &PhoneModelReader::modelRead, this, &Phone::setPhoneModel);
}

Phone::~Phone() = default;

bool Phone::isConnected() const
{
    const PhoneStatus s = m_status.load();
    return s == DEVICE || s == RECOVERY;
}

PhoneHandle Phone::handle() const
{
    if (!isConnected())
        return PhoneHandle();
    const QString serial = serialNumber();
    return PhoneHandle{serial, phones().find(serial).handle.model};
}

bool Phone::isAttached(const QString &serial) const
{
    if (serial.isEmpty())
        return false;
    if (isConnected() && serialNumber() == serial)
        return true;
    // A job's phone stays attached while the user looks at another one.
    return phones().find(serial).isReachable();
}

QString Phone::serialNumber() const
{
    QMutexLocker lock(&m_lock);
    return m_serialNumber;
}

void Phone::setSerialNumber(const QString &serial)
{
    QMutexLocker lock(&m_lock);
    m_serialNumber = serial;
}

bool Phone::isTracking() const
{
    return m_thread->isRunning();
}

PhoneList Phone::phones() const
{
    QMutexLocker lock(&m_lock);
    PhoneList list = m_phones;
    for (auto it = m_models.begin(); it != m_models.end(); ++it)
        list.setModel(it.key(), it.value());
    return list;
}

PhoneHandle Phone::chosenPhone() const
{
    return phones().chosen().handle;
}

void Phone::choosePhone(const QString &serial)
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_phones.contains(serial))
            return;
        // Also the phone chosen now: it undoes a request not yet taken.
        m_choiceRequest = serial;
    }
    qDebug().noquote() << "Phone: turning to" << serial;
}

QString Phone::takeChoiceRequest()
{
    QMutexLocker lock(&m_lock);
    return std::exchange(m_choiceRequest, QString());
}

void Phone::setPhoneModel(const QString &serial, const QString &model)
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_phones.contains(serial) || m_models.value(serial) == model)
            return;
        m_models.insert(serial, model);
    }
    emit phonesChanged();
}

void Phone::setListedPhones(const PhoneList &phones)
{
    {
        QMutexLocker lock(&m_lock);
        // A phone that left and comes back may be another one behind the
        // same address: its model is read again.
        for (auto it = m_models.begin(); it != m_models.end();) {
            if (phones.contains(it.key()))
                ++it;
            else
                it = m_models.erase(it);
        }
        m_phones = phones;
    }
    emit phonesChanged();
}

void Phone::startConnect()
{
    QMutexLocker lock(&m_lock);
    if (!m_thread->isRunning())
        m_thread->startRun();
}

void Phone::stopConnect()
{
    if (QThread::currentThread() == m_thread) {
        qWarning("Phone::stopConnect called from the tracking thread; the run ends by itself");
        m_thread->requestStop();
        return;
    }
    ++m_generation;
    m_restartPending = false;
    m_thread->requestStop();
    if (!m_thread->wait(stopTimeoutMs))
        qWarning("Phone::stopConnect: the tracking thread did not end within %d ms", stopTimeoutMs);
    AdbServerControl::stop();
}

int Phone::networkDeviceFlag(const QString &serial)
{
    return serial.contains(QLatin1Char('.')) && serial.contains(QLatin1Char(':')) ? 1 : 0;
}

QString Phone::fastbootSerial(const QString &output)
{
    for (const QString &line : ToolRunner::splitLines(output)) {
        const QStringList fields = ToolRunner::splitFields(line);
        if (fields.size() >= 2 && fields.at(1) == QLatin1String("fastboot"))
            return fields.at(0);
    }
    return QString();
}

void Phone::slotConnectionChanged(PhoneStatus connState, QString serialNumber)
{
    switch (connState) {
    case DISCONNECTED:
        m_status = DISCONNECTED;
        setSerialNumber(QString());
        logLine(QStringLiteral("Phone::slotConnectionChanged - DISCONNECTED"));
        break;
    case DEVICE:
        setSerialNumber(serialNumber);
        m_isNetworkDevice = networkDeviceFlag(serialNumber);
        m_status = DEVICE;
        prepareBusybox(PhoneHandle{serialNumber, QString()});
        logLine(QStringLiteral("Phone::slotConnectionChanged - DEVICE(%1)").arg(m_isNetworkDevice.load()));
        logLine(QStringLiteral("Phone: reported DEVICE for ") + serialNumber);
        break;
    case RECOVERY:
        setSerialNumber(serialNumber);
        m_isNetworkDevice = 0;
        m_status = RECOVERY;
        logLine(QStringLiteral("Phone::slotConnectionChanged - RECOVERY"));
        break;
    case NO_DEVICE: {
        m_isNetworkDevice = 0;
        const QString output = ToolRunner::merged(toolCommand(QStringLiteral("fastboot"), {QStringLiteral("devices")}),
                                                  fastbootTimeoutMs);
        const QString fastboot = fastbootSerial(output);
        if (!fastboot.isNull()) {
            setSerialNumber(serialNumber.isEmpty() ? fastboot : serialNumber);
            logLine(QStringLiteral("Phone::slotConnectionChanged - FASTBOOT"));
        } else {
            setSerialNumber(QString());
            logLine(QStringLiteral("Phone::slotConnectionChanged - DISCONNECTED"));
        }
        m_status = NO_DEVICE;
        break;
    }
    default:
        m_status = UNKNOWN;
        logLine(QStringLiteral("Phone::slotConnectionChanged - UNKNOWN"));
        // Without the server nothing is known to be listed; the next run lists afresh.
        setListedPhones(PhoneList());
        scheduleRestart();
        return;
    }
    emit signalConnectionChanged(m_status.load());
}

void Phone::scheduleRestart()
{
    m_restartPending = true;
    // From the tracking thread the run ends by itself after this report;
    // from elsewhere it is asked to end.
    if (QThread::currentThread() != m_thread)
        m_thread->requestStop();
    QMetaObject::invokeMethod(this, [this] {
        if (!m_thread->isRunning())
            onRunEnded();
    }, Qt::QueuedConnection);
}

void Phone::onRunEnded()
{
    if (!m_restartPending.exchange(false))
        return;
    // finished() comes just before the thread is done; start() needs it done.
    if (!m_thread->wait(5000))
        qWarning("Phone: the tracking thread did not end within 5000 ms; restarting later");
    const int generation = m_generation;
    QTimer::singleShot(restartDelayMs, this, [this, generation] {
        if (generation != m_generation)
            return;
        if (m_thread->isRunning()) {
            m_restartPending = true;
            return;
        }
        qDebug("Phone: restarting the device tracking");
        startConnect();
    });
}

void Phone::prepareBusybox(const PhoneHandle &phone)
{
    int code = -1;
    const auto probe = [&code, &phone] {
        return ToolRunner::collect(busyboxCommand(phone, QString()), busyboxStepTimeoutMs, &code);
    };
    QString output = probe();
    logLine(QStringLiteral("system busybox commend:") + output);
    if (busyboxAnswered(output, code))
        return;

    setBusyboxPath(phone, sdBusyboxFolder + QStringLiteral("busybox"));
    output = probe();
    if (busyboxAnswered(output, code))
        return;
    // A copy left in the phone's own temporary folder by an earlier connection.
    setBusyboxPath(phone, tmpBusybox);
    output = probe();
    if (busyboxAnswered(output, code)) {
        logLine(QStringLiteral("busybox found in ") + tmpBusybox);
        return;
    }
    setBusyboxPath(phone, sdBusyboxFolder + QStringLiteral("busybox"));

    // A pushed program runs only when it is built for the phone's processor.
    const QString abi = ToolRunner::collect(
        adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("getprop ro.product.cpu.abi")}),
        busyboxStepTimeoutMs).trimmed();
    const QString local = busyboxForAbi(abi);
    logLine(QStringLiteral("phone processor: %1, busybox to copy: %2").arg(abi, local));
    if (!QFileInfo::exists(local))
        qWarning().noquote() << "busybox to copy to the phone is missing:" << local;
    const QString path = busyboxPath(phone);
    logLine(ToolRunner::collect(
        adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("mkdir ") + shellQuote(sdBusyboxFolder)}),
        busyboxStepTimeoutMs));
    logLine(ToolRunner::merged(adbCommand(phone, {QStringLiteral("push"), local, path}), busyboxPushTimeoutMs));
    logLine(ToolRunner::collect(
        adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("chmod 755 ") + shellQuote(path)}),
        busyboxStepTimeoutMs));
    output = probe();
    logLine(QStringLiteral("data busybox commend:") + output);
    if (busyboxAnswered(output, code))
        return;

    // Today's phones mount the memory card without execute rights: the
    // phone's temporary folder is the place a pushed program may run from.
    // The copy that cannot run would only take the user's room.
    ToolRunner::collect(adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("rm -f ") + shellQuote(path)}),
                        busyboxStepTimeoutMs);
    setBusyboxPath(phone, tmpBusybox);
    logLine(ToolRunner::merged(adbCommand(phone, {QStringLiteral("push"), local, tmpBusybox}), busyboxPushTimeoutMs));
    logLine(ToolRunner::collect(
        adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("chmod 755 ") + shellQuote(tmpBusybox)}),
        busyboxStepTimeoutMs));
    output = probe();
    logLine(QStringLiteral("tmp busybox commend:") + output);
    if (busyboxAnswered(output, code))
        return;

    // No busybox runs there: the phone's own toybox (Android 6 and later)
    // answers the listings in its own formats.
    setBusyboxPath(phone, QStringLiteral("toybox"));
    output = probe();
    if (busyboxAnswered(output, code)) {
        logLine(QStringLiteral("no busybox runs on the phone; using its toybox"));
        return;
    }
    qWarning().noquote() << "neither busybox nor toybox answers on the phone:" << output;
    setBusyboxPath(phone, sdBusyboxFolder + QStringLiteral("busybox"));
}
