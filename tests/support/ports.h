#pragma once
#include <QtGlobal>

namespace lumbra::test {

// A loopback port free at the moment of the call (from the range the system
// hands out for port 0).
quint16 freePort();
// A free loopback port below that range: a port from there, once released,
// can go to any listener started meanwhile (a simulator's, another test's),
// and a forward to it would then reach a stranger.
quint16 freePortBelowEphemeral();

} // namespace lumbra::test
