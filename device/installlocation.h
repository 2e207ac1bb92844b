#pragma once
// The phone's preferred install location ("pm setInstallLocation N" on older
// phones, "pm set-install-location N" on today's, which answer the old name
// with "Unknown command").
#include "device/toolcommands.h"

#include <functional>

namespace InstallLocation {

// location: 1 = phone memory, 2 = memory card.
ToolCommand command(const PhoneHandle &phone, int location, bool todaysName);
// Whether the package manager refused the command (unknown name or option).
bool refused(const QString &output);
// Tells phone; when it refuses both names it keeps its own default, which is
// logged. Returns whether the phone took the location. shouldStop ends the
// attempt early (the program is quitting, the phone went away).
bool apply(const PhoneHandle &phone, int location, int timeoutMs, const std::function<bool()> &shouldStop = {});

} // namespace InstallLocation
