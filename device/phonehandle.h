#pragma once
#include <QMetaType>
#include <QString>

// The phone a job works on, taken when the job is made. A job keeps talking
// to this phone even when the user turns to another one meanwhile, so nothing
// that reaches a phone may look up "the current phone" on its own.
struct PhoneHandle
{
    // The name adb gives the device ("-s" argument); empty: no phone.
    QString serial;
    // For display only; may be empty while the phone's properties are read.
    QString model;

    bool isValid() const { return !serial.isEmpty(); }
    bool operator==(const PhoneHandle &other) const { return serial == other.serial; }
    bool operator!=(const PhoneHandle &other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(PhoneHandle)
