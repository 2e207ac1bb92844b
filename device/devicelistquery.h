#pragma once
// One look at the adb server's device list ("host:devices") over a socket,
// for a start that hands its work to the running program and wants to tell
// the user at once when the phone it names is not there.
#include "device/trackeddevice.h"

#include <QList>
#include <optional>

namespace DeviceListQuery {

// The listed devices; nothing when no server answers in time or the answer
// is malformed. Never starts a server.
std::optional<QList<TrackedDevice>> fetch(quint16 port, int timeoutMs);
// The longest list taken.
constexpr int maxListBytes = 64 * 1024;

} // namespace DeviceListQuery
