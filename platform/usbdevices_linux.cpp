/*
 * Reads the USB devices from sysfs under a root folder. Each entry of bus/usb/devices is either a
 * device ("1-2") or one of its interfaces ("1-2:1.0"), and each is a folder of small attribute
 * files. entryNames gives the sorted, capped listing that both list and attachedNames walk.
 * readAttribute and readHex turn single files into text and 16-bit numbers, with an empty string
 * or -1 standing for a missing or malformed value.
 */
#include "platform/usbdevices.h"

#include <QDir>
#include <QFile>

namespace {
// Attribute files are a line or two; anything longer is not one of them.
constexpr qint64 maxAttributeBytes = 4096;
// A broken or hostile tree must not make a scan endless.
constexpr int maxDevices = 512;
constexpr int maxInterfaces = 64;

QString readAttribute(const QString &folder, const QString &name)
{
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most maxAttributeBytes are read, so an unexpectedly large file cannot stall a scan;
    // trimmed drops the line end that sysfs files carry.
    return QString::fromUtf8(file.read(maxAttributeBytes)).trimmed();
}

int readHex(const QString &folder, const QString &name)
{
    bool ok = false;
    // The files hold bare hex without "0x": "0bda" gives 3034. A missing file gives no text, which
    // fails toInt, and a value outside 0..0xffff is refused as well; both give -1.
    const int value = readAttribute(folder, name).toInt(&ok, 16);
    return ok && value >= 0 && value <= 0xffff ? value : -1;
}
} // namespace

namespace UsbDevices {

QString systemRoot()
{
    const QString root = qEnvironmentVariable("LUMBRA_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

static QStringList entryNames(const QString &root)
{
    QDir dir(root + QStringLiteral("/bus/usb/devices"));
    // QDir::Name gives the sort order that list promises.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    // The cap is eight times maxDevices because the listing also holds the interface entries that
    // sit beside each device.
    if (names.size() > maxDevices * 8)
        names = names.mid(0, maxDevices * 8);
    return names;
}

QStringList attachedNames(const QString &root)
{
    const QString base = root + QStringLiteral("/bus/usb/devices/");
    QStringList fingerprint;
    for (const QString &name : entryNames(root)) {
        // Interface entries are skipped, so only devices make up the fingerprint; a device whose
        // devnum cannot be read still appears, as "1-2#".
        if (name.contains(QLatin1Char(':')))
            continue;
        // A phone pulled out and plugged in again between two looks keeps its
        // name but gets a new device number.
        fingerprint << name + QLatin1Char('#') + readAttribute(base + name, QStringLiteral("devnum"));
    }
    return fingerprint;
}

QList<UsbDeviceInfo> list(const QString &root)
{
    const QString base = root + QStringLiteral("/bus/usb/devices");
    const QStringList names = entryNames(root);
    QList<UsbDeviceInfo> devices;
    for (const QString &name : names) {
        // Interfaces are listed beside their devices as "<device>:<config>.<n>".
        if (name.contains(QLatin1Char(':')))
            continue;
        // Only kept devices count toward maxDevices; skipped interfaces and unreadable devices do
        // not use up the limit.
        if (devices.size() >= maxDevices)
            break;
        const QString folder = base + QLatin1Char('/') + name;
        UsbDeviceInfo device;
        device.systemName = name;
        device.vendorId = readHex(folder, QStringLiteral("idVendor"));
        device.productId = readHex(folder, QStringLiteral("idProduct"));
        // A device without a readable vendor and product id is left out before any other attribute
        // is read.
        if (device.vendorId < 0 || device.productId < 0)
            continue;
        device.revision = readHex(folder, QStringLiteral("bcdDevice"));
        device.deviceClass = readHex(folder, QStringLiteral("bDeviceClass"));
        device.manufacturer = readAttribute(folder, QStringLiteral("manufacturer"));
        device.product = readAttribute(folder, QStringLiteral("product"));
        // The colon keeps a hub's interfaces apart from the devices behind it: for "1-2" the
        // prefix "1-2:" matches "1-2:1.0" but not "1-2.3:1.0".
        const QString prefix = name + QLatin1Char(':');
        // The whole sorted listing is scanned again for each device, so its interfaces come in
        // name order.
        for (const QString &other : names) {
            if (!other.startsWith(prefix))
                continue;
            // Interfaces past maxInterfaces are dropped; the device itself is still kept.
            if (device.interfaces.size() >= maxInterfaces)
                break;
            const QString inner = base + QLatin1Char('/') + other;
            UsbInterfaceInfo interface;
            interface.interfaceClass = readHex(inner, QStringLiteral("bInterfaceClass"));
            interface.subClass = readHex(inner, QStringLiteral("bInterfaceSubClass"));
            interface.protocol = readHex(inner, QStringLiteral("bInterfaceProtocol"));
            interface.name = readAttribute(inner, QStringLiteral("interface"));
            device.interfaces << interface;
        }
        devices << device;
    }
    return devices;
}

} // namespace UsbDevices
