#pragma once
// The USB devices attached to the PC, as the system lists them.
#include <QList>
#include <QString>
#include <QStringList>

struct UsbInterfaceInfo
{
    int interfaceClass = -1;
    int subClass = -1;
    int protocol = -1;
    QString name;
};

struct UsbDeviceInfo
{
    // The system's name for the device ("1-2.3").
    QString systemName;
    int vendorId = -1;
    int productId = -1;
    int revision = -1;
    int deviceClass = -1;
    QString manufacturer;
    QString product;
    QList<UsbInterfaceInfo> interfaces;
};

namespace UsbDevices {
// The folder the USB devices are read from: LUMBRA_SYSFS_ROOT when set
// (tests point it at a tree of their own), else "/sys".
QString systemRoot();
// Every device under <root>/bus/usb/devices, sorted by system name; devices
// whose identity cannot be read are left out.
QList<UsbDeviceInfo> list(const QString &root = systemRoot());
// A cheap fingerprint of what is attached (each device's name and bus
// number, which changes at every plug), for noticing plugs by polling.
QStringList attachedNames(const QString &root = systemRoot());
} // namespace UsbDevices
