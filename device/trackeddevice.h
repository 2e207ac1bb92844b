#pragma once
#include <QString>

// One line of the adb server's device list.
struct TrackedDevice
{
    QString serial;
    QString state;
    bool operator==(const TrackedDevice &o) const { return serial == o.serial && state == o.state; }
};
