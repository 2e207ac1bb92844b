#pragma once
// Whether a spy on Phone::signalConnectionChanged saw the given status.
#include "device/phonestatus.h"

#include <QSignalSpy>

namespace lumbra::test {

inline bool emittedStatus(const QSignalSpy &spy, PhoneStatus status)
{
    for (const QList<QVariant> &args : spy) {
        if (args.first().value<PhoneStatus>() == status)
            return true;
    }
    return false;
}

} // namespace lumbra::test
