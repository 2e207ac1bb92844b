#include "platform/usbwatcher.h"

#include "platform/usbdevices.h"

// A listing of the sysfs USB folder is a handful of directory entries and no
// file reads, so a poll every two seconds costs next to nothing and needs no
// privileges or udev library.
UsbWatcher::UsbWatcher(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &UsbWatcher::poll);
}

void UsbWatcher::start()
{
    m_last = UsbDevices::attachedNames();
    m_timer.start();
}

void UsbWatcher::stop() { m_timer.stop(); }

void UsbWatcher::poll()
{
    QStringList now = UsbDevices::attachedNames();
    if (now != m_last) {
        m_last = std::move(now);
        emit changed();
    }
    emit looked();
}
