#pragma once
#include <QMetaType>

// Connection state of the tracked phone. "Connected" means DEVICE or RECOVERY.
enum PhoneStatus {
    UNKNOWN = -1,
    DISCONNECTED = 0,
    DEVICE = 1,
    RECOVERY = 2,
    NO_DEVICE = 3,
};

Q_DECLARE_METATYPE(PhoneStatus)
