#pragma once
// Decides which attached USB device is a phone that never showed up in the
// adb server's list. Pure: the scan thread hands it the system's device list.
#include "platform/usbdevices.h"

#include <QList>
#include <QString>

namespace UsbDeviceMatch {

// Phones accepted by their ids alone.
QStringList knownPhoneIds();

// "usb\vid_xxxx&pid_xxxx&rev_xxxx" (lower case; no rev piece when unknown).
QString hardwareId(const UsbDeviceInfo &device);
// Interface class 0xff, subclass 0x42, protocol 0x01.
bool hasAdbInterface(const UsbDeviceInfo &device);
// The kind of device as a class name ("USB", "AndroidUsbDeviceClass",
// "HIDClass", ...); empty when the device shows no interface to judge by.
QString className(const UsbDeviceInfo &device);
// Product, manufacturer and interface strings; the class name when none.
QString description(const UsbDeviceInfo &device);

// One device: its lower-case hardware id when it may be a phone, else an
// empty text. An empty description accepts the device.
QString testDevice(const QString &hardwareId, const QString &description);

// What makes a device on the bus look like a phone. Names and the words of a
// description say little here: Wi-Fi sticks, serial adapters and fingerprint
// readers carry names no word list tells from a phone's.
enum class PhoneFace {
    None,
    // Interface ff/42/01: USB debugging is on.
    Adb,
    // A media or picture transfer interface (06/01/01, or one named MTP/PTP).
    MediaTransfer,
    // A phone maker's vendor id with a mass-storage or vendor-specific
    // interface (file transfer or USB debugging switched off).
    MakerInterface,
};
PhoneFace phoneFace(const UsbDeviceInfo &device);
// Whether the vendor id belongs to a maker of Android phones.
bool isPhoneMaker(int vendorId);

// The first device that shows a phone's face; *found gets its index when
// given.
QString scan(const QList<UsbDeviceInfo> &devices, int *found = nullptr);

// The vendor and product id texts of a hardware id ("vid_" and "pid_"
// pieces, later pieces win).
void parseIds(const QString &hardwareId, QString *vendorId, QString *productId);

} // namespace UsbDeviceMatch
