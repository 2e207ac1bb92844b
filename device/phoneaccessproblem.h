#pragma once
// Why a plugged-in phone is not usable on this system, and what the user is
// told to do about it. Pure: the scan thread gathers the facts.
#include "device/trackingparser.h"
#include "platform/usbdevices.h"

#include <QList>
#include <QMetaType>
#include <QString>

struct PhoneAccessProblem
{
    enum Kind {
        None,
        // On the bus without an ADB interface.
        UsbDebuggingOff,
        // The adb server lists it as "no permissions (...)".
        NoPermissions,
        // The adb server lists it as "unauthorized".
        Unauthorized,
    };
    Kind kind = None;
    // Lower-case hexadecimal ids, empty when not known.
    QString vendorId;
    QString productId;
    // The phone's own strings (outside text: shown as plain text only).
    QString product;
    QString manufacturer;
    // The adb server's state text.
    QString adbState;
    // Something that may be a phone is on the bus (also when nothing keeps it
    // away yet: the server may not have listed it so far).
    bool phoneOnBus = false;

    bool operator==(const PhoneAccessProblem &o) const
    {
        return kind == o.kind && vendorId == o.vendorId && productId == o.productId && product == o.product
            && manufacturer == o.manufacturer && adbState == o.adbState;
    }

    // From the attached USB devices and the adb server's device list. A phone
    // the server lists as usable means no problem.
    static PhoneAccessProblem decide(const QList<UsbDeviceInfo> &usbDevices, const QList<TrackedDevice> &adbDevices);
    // Whether a driver could help (the server does not see the phone at all).
    bool driverMayHelp() const { return kind == None || kind == UsbDebuggingOff; }

    // The phone as the user knows it: "manufacturer product", else a generic name.
    QString phoneName() const;
    // The help texts (Chinese, plain text).
    QString title() const;
    QString text() const;
};

Q_DECLARE_METATYPE(PhoneAccessProblem)
