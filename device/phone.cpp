#include "device/phone.h"

#include <QMutex>

// Placeholder until the tracking thread lands: state handling only.
Phone::Phone()
    : m_serialLock(new QMutex)
{
    qRegisterMetaType<PhoneStatus>("PhoneStatus");
}

Phone::~Phone() = default;

bool Phone::isConnected() const
{
    const PhoneStatus s = m_status.load();
    return s == DEVICE || s == RECOVERY;
}

QString Phone::serialNumber() const
{
    QMutexLocker lock(m_serialLock);
    return m_serialNumber;
}

void Phone::startConnect() {}
void Phone::stopConnect() {}

void Phone::slotConnectionChanged(PhoneStatus connState, QString serialNumber)
{
    {
        QMutexLocker lock(m_serialLock);
        m_serialNumber = serialNumber;
    }
    m_status = connState;
    if (connState != UNKNOWN)
        emit signalConnectionChanged(connState);
}
