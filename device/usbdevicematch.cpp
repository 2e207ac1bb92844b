/*
 * Classifies attached USB devices to find the one that may be a phone. phoneFace judges a device
 * by its interfaces first: the debugging interface, then a media transfer one. Only after that
 * does it look at a phone maker's vendor id together with a storage or vendor-specific interface,
 * unless looksLikeOtherKind rules the device out. scan returns the hardware id of the first device
 * that gets a face. hardwareId builds the id text that knownPhoneIds, testDevice and parseIds
 * match against. className and description only give display text. testDevice judges an id and
 * description pair by substrings rather than by interfaces.
 */
#include "device/usbdevicematch.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace UsbDeviceMatch {

QStringList knownPhoneIds()
{
    // These are lower-case substrings matched with contains against hardware ids. hardwareId's
    // digits are lower case, and testDevice lower-cases its input.
    return {QStringLiteral("vid_19d2&pid_0083"), QStringLiteral("vid_230b&pid_0100"),
            QStringLiteral("vid_12d1&pid_1031")};
}

// Pads to at least four lower-case digits: 0xab gives "00ab". A value above 0xffff gives more
// digits, because rightJustified does not truncate.
static QString hex4(int value) { return QString::number(value, 16).rightJustified(4, QLatin1Char('0')); }

QString hardwareId(const UsbDeviceInfo &device)
{
    // For example, vendor 0x1234, product 0xab and revision 0x100 give
    // "usb\vid_1234&pid_00ab&rev_0100".
    QString id = QStringLiteral("usb\\vid_%1&pid_%2").arg(hex4(device.vendorId), hex4(device.productId));
    // A negative revision means it is unknown, and the rev piece is left out.
    if (device.revision >= 0)
        id += QStringLiteral("&rev_") + hex4(device.revision);
    return id;
}

bool hasAdbInterface(const UsbDeviceInfo &device)
{
    for (const UsbInterfaceInfo &i : device.interfaces) {
        // All three fields must match on the same interface.
        if (i.interfaceClass == 0xff && i.subClass == 0x42 && i.protocol == 0x01)
            return true;
    }
    return false;
}

QString className(const UsbDeviceInfo &device)
{
    // The debugging interface is checked first, so it wins over any device class.
    if (hasAdbInterface(device))
        return QStringLiteral("AndroidUsbDeviceClass");
    if (device.deviceClass == 0x09 || device.deviceClass == 0xff)
        return QStringLiteral("USB");
    // A device with no interfaces and no deciding device class gets an empty name.
    if (device.interfaces.isEmpty())
        return QString();
    // A phone without USB debugging shows a media transfer (still image) or a
    // vendor-specific interface; devices with neither are keyboards, cameras,
    // disks and the like, which never need a phone driver.
    for (const UsbInterfaceInfo &i : device.interfaces) {
        // Any interface of these classes gives "USB" before the first interface is consulted.
        if (i.interfaceClass == 0x06 || i.interfaceClass == 0xff || i.interfaceClass == 0x09)
            return QStringLiteral("USB");
    }
    // Only the first interface decides the remaining names.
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
    // The product comes before the manufacturer. An interface name already present is not
    // repeated, so product "X" and an interface named "X" give just "X".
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
    // The id is lower-cased so it matches the lower-case known ids, and it is returned in that
    // form.
    const QString id = hardwareIdText.toLower();
    if (id.isEmpty())
        return QString();
    qDebug().noquote() << QStringLiteral("found exists devices:\"%1\"").arg(id);
    // An id containing "pci\" is rejected before any known id or word is looked at.
    if (id.contains(QLatin1String("pci\\")))
        return QString();
    for (const QString &known : knownPhoneIds()) {
        if (id.contains(known)) {
            qDebug().noquote() << "matched devices:" << id;
            return id;
        }
    }
    // With no description left to judge by, an id that is not known is still accepted.
    if (descriptionText.isEmpty())
        return id;
    const QString text = descriptionText.toLower();
    qDebug().noquote() << "SPDRP_LOCATION_INFORMATION" << text;
    // Accepting words are checked before rejecting ones, so "android usb device" is accepted
    // despite containing "usb".
    for (const char *word : {"android", "phone", "htc", "usb composite device"})
        if (text.contains(QLatin1String(word)))
            return id;
    // A description with no word from either list is accepted.
    for (const char *word : {"usb", "pci", "port_", "host controller"})
        if (text.contains(QLatin1String(word)))
            return QString();
    return id;
}

namespace {
// Makers of Android phones: with their vendor id a mass-storage or
// vendor-specific interface is a phone with file transfer or USB debugging
// switched off. One line per maker; their other products are told apart by
// the interfaces and names they show (see looksLikeOtherKind).
constexpr int phoneMakerIds[] = {
    0x0502, // Acer
    0x04dd, // Sharp
    0x04e8, // Samsung
    0x0b05, // ASUS
    0x0bb4, // HTC
    0x0e8d, // MediaTek (many smaller makers' phones)
    0x0fce, // Sony
    0x1004, // LG
    0x12d1, // Huawei
    0x17ef, // Lenovo
    0x18d1, // Google
    0x19d2, // ZTE
    0x1bbb, // TCL / Alcatel
    0x22b8, // Motorola
    0x22d9, // OPPO / realme
    0x2717, // Xiaomi
    0x2a45, // Meizu
    0x2a70, // OnePlus
    0x2d95, // vivo
    0x2e04, // HMD (Nokia)
    0x339b, // Honor
};

bool isKnownPhone(const UsbDeviceInfo &device)
{
    const QString id = hardwareId(device);
    const QStringList known = knownPhoneIds();
    // A known id that is a substring of the built id is enough, so any revision matches.
    return std::any_of(known.cbegin(), known.cend(), [&](const QString &k) { return id.contains(k); });
}

bool namedTransfer(const QString &interfaceName)
{
    // Word boundaries make "MTP device" match but not "SMTP". The static regex is built once.
    static const QRegularExpression word(QStringLiteral("\\b(mtp|ptp)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    return word.match(interfaceName).hasMatch();
}

// The same makers build SSDs, Wi-Fi sticks, docks, headsets and keyboards.
// A phone never shows an audio, HID, printer, hub, video or wireless
// controller interface beside its storage or vendor one, nor calls itself by
// one of these names.
bool looksLikeOtherKind(const UsbDeviceInfo &device)
{
    // The device class alone can mark the device as another kind, before its interfaces are looked
    // at.
    if (device.deviceClass == 0x09 || device.deviceClass == 0xe0)
        return true;
    for (const UsbInterfaceInfo &i : device.interfaces) {
        switch (i.interfaceClass) {
        case 0x01: case 0x03: case 0x07: case 0x09: case 0x0e: case 0xe0:
            return true;
        default:
            break;
        }
    }
    // \b keeps "lan" from matching inside "plan", and p?ssd covers both "ssd" and "pssd".
    static const QRegularExpression otherKind(
        QStringLiteral("802\\.11|\\b(wlan|wi-?fi|wireless|ethernet|lan|nic|bluetooth|p?ssd|hub|dock|keyboard|mouse|"
                       "printer|card reader|receiver|modem|headset)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList names{device.product, device.manufacturer};
    for (const UsbInterfaceInfo &i : device.interfaces)
        names << i.name;
    // The names are joined with newlines so one match covers them all. Empty names add only blank
    // lines.
    return otherKind.match(names.join(QLatin1Char('\n'))).hasMatch();
}
} // namespace

bool isPhoneMaker(int vendorId)
{
    // A linear search of the maker table.
    return std::find(std::begin(phoneMakerIds), std::end(phoneMakerIds), vendorId) != std::end(phoneMakerIds);
}

PhoneFace phoneFace(const UsbDeviceInfo &device)
{
    // The checks run in order: Adb beats MediaTransfer, which beats MakerInterface.
    if (hasAdbInterface(device))
        return PhoneFace::Adb;
    for (const UsbInterfaceInfo &i : device.interfaces) {
        // The class, subclass and protocol triple, or an interface named MTP or PTP, is enough for
        // any vendor.
        if ((i.interfaceClass == 0x06 && i.subClass == 0x01 && i.protocol == 0x01) || namedTransfer(i.name))
            return PhoneFace::MediaTransfer;
    }
    // Past this point, only a maker's vendor id or a known id can still give a face.
    if (!isPhoneMaker(device.vendorId) && !isKnownPhone(device))
        return PhoneFace::None;
    const bool storageOrVendor = std::any_of(device.interfaces.cbegin(), device.interfaces.cend(),
                                             [](const UsbInterfaceInfo &i) {
                                                 return i.interfaceClass == 0x08 || i.interfaceClass == 0xff;
                                             });
    // For example, a maker's device with a storage interface and an HID interface gives None.
    if (!storageOrVendor || looksLikeOtherKind(device))
        return PhoneFace::None;
    return PhoneFace::MakerInterface;
}

QString scan(const QList<UsbDeviceInfo> &devices, int *found)
{
    // Devices are checked in list order, and the first with a face wins; later ones are not looked
    // at.
    for (int n = 0; n < devices.size(); ++n) {
        const UsbDeviceInfo &device = devices.at(n);
        const PhoneFace face = phoneFace(device);
        if (face == PhoneFace::None)
            continue;
        const QString id = hardwareId(device);
        qDebug().noquote() << "start Get Device Info" << description(device);
        qDebug().noquote() << "matched devices:" << id << "face" << int(face);
        if (found)
            *found = n;
        return id;
    }
    // *found is -1 when no device matched.
    if (found)
        *found = -1;
    return QString();
}

void parseIds(const QString &hardwareIdText, QString *vendorId, QString *productId)
{
    // For example, "USB\VID_1234&PID_00AB&REV_0100" gives vendor "1234" and product "00ab". Both
    // pointers are written without a null check, and each keeps its old text when no piece
    // matches.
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
