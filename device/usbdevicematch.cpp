#include "device/usbdevicematch.h"

#include <QDebug>

#include <algorithm>

namespace UsbDeviceMatch {

QStringList knownPhoneIds()
{
    return {QStringLiteral("vid_19d2&pid_0083"), QStringLiteral("vid_230b&pid_0100"),
            QStringLiteral("vid_12d1&pid_1031")};
}

static QString hex4(int value) { return QString::number(value, 16).rightJustified(4, QLatin1Char('0')); }

QString hardwareId(const UsbDeviceInfo &device)
{
    QString id = QStringLiteral("usb\\vid_%1&pid_%2").arg(hex4(device.vendorId), hex4(device.productId));
    if (device.revision >= 0)
        id += QStringLiteral("&rev_") + hex4(device.revision);
    return id;
}

bool hasAdbInterface(const UsbDeviceInfo &device)
{
    for (const UsbInterfaceInfo &i : device.interfaces) {
        if (i.interfaceClass == 0xff && i.subClass == 0x42 && i.protocol == 0x01)
            return true;
    }
    return false;
}

QString className(const UsbDeviceInfo &device)
{
    if (hasAdbInterface(device))
        return QStringLiteral("AndroidUsbDeviceClass");
    if (device.deviceClass == 0x09 || device.deviceClass == 0xff)
        return QStringLiteral("USB");
    if (device.interfaces.isEmpty())
        return QString();
    // A phone without USB debugging shows a media transfer (still image) or a
    // vendor-specific interface; devices with neither are keyboards, cameras,
    // disks and the like, which never need a phone driver.
    for (const UsbInterfaceInfo &i : device.interfaces) {
        if (i.interfaceClass == 0x06 || i.interfaceClass == 0xff || i.interfaceClass == 0x09)
            return QStringLiteral("USB");
    }
    switch (device.interfaces.first().interfaceClass) {
    case 0x01: return QStringLiteral("MEDIA");
    case 0x02: case 0x0a: return QStringLiteral("Ports");
    case 0x03: return QStringLiteral("HIDClass");
    case 0x07: return QStringLiteral("Printer");
    case 0x08: return QStringLiteral("DiskDrive");
    case 0x0b: return QStringLiteral("SmartCardReader");
    case 0x0e: return QStringLiteral("Image");
    case 0xe0: return QStringLiteral("Bluetooth");
    default: return QStringLiteral("USB");
    }
}

QString description(const UsbDeviceInfo &device)
{
    QStringList parts;
    for (const QString &text : {device.product, device.manufacturer})
        if (!text.isEmpty())
            parts << text;
    for (const UsbInterfaceInfo &i : device.interfaces)
        if (!i.name.isEmpty() && !parts.contains(i.name))
            parts << i.name;
    return parts.isEmpty() ? className(device) : parts.join(QStringLiteral(" / "));
}

QString testDevice(const QString &hardwareIdText, const QString &descriptionText)
{
    const QString id = hardwareIdText.toLower();
    if (id.isEmpty())
        return QString();
    qDebug().noquote() << QStringLiteral("found exists devices:\"%1\"").arg(id);
    if (id.contains(QLatin1String("pci\\")))
        return QString();
    for (const QString &known : knownPhoneIds()) {
        if (id.contains(known)) {
            qDebug().noquote() << "matched devices:" << id;
            return id;
        }
    }
    if (descriptionText.isEmpty())
        return id;
    const QString text = descriptionText.toLower();
    qDebug().noquote() << "SPDRP_LOCATION_INFORMATION" << text;
    for (const char *word : {"android", "phone", "htc", "usb composite device"})
        if (text.contains(QLatin1String(word)))
            return id;
    for (const char *word : {"usb", "pci", "port_", "host controller"})
        if (text.contains(QLatin1String(word)))
            return QString();
    return id;
}

QString scan(const QList<UsbDeviceInfo> &devices, int *found)
{
    for (int n = 0; n < devices.size(); ++n) {
        const UsbDeviceInfo &device = devices.at(n);
        const QString kind = className(device);
        // A known phone in its disk mode still shows its ids.
        const QString id0 = hardwareId(device);
        const QStringList knownIds = knownPhoneIds();
        const bool known = std::any_of(knownIds.cbegin(), knownIds.cend(),
                                       [&](const QString &k) { return id0.contains(k); });
        if (!known && !kind.isEmpty() && !kind.toLower().contains(QLatin1String("usb")))
            continue;
        qDebug().noquote() << "start Get Device Info" << (kind.isEmpty() ? device.systemName : kind);
        const QString id = testDevice(hardwareId(device), description(device));
        if (!id.isEmpty()) {
            if (found)
                *found = n;
            return id;
        }
    }
    if (found)
        *found = -1;
    return QString();
}

void parseIds(const QString &hardwareIdText, QString *vendorId, QString *productId)
{
    const QStringList pieces = hardwareIdText.toLower().split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        const int v = piece.indexOf(QLatin1String("vid_"));
        if (v >= 0)
            *vendorId = piece.mid(v + 4);
        const int p = piece.indexOf(QLatin1String("pid_"));
        if (p >= 0)
            *productId = piece.mid(p + 4);
    }
}

} // namespace UsbDeviceMatch
