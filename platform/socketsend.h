#pragma once
// Bytes handed straight to a connected, non-blocking stream socket, for a
// worker that streams hundreds of megabytes: no copy waits in a buffer of
// this process, so what the reader of the socket takes was written moments
// ago and is still in the processor's cache.
#include <QString>
#include <QtGlobal>

namespace SocketSend {

// Up to size bytes of data. Returns the bytes taken, 0 when the socket has no
// room now (wait with waitForRoom), -1 with *error set when the socket
// failed. A closed peer is an error, never a signal to this process.
qint64 sendBytes(qintptr socket, const char *data, qint64 size, QString *error);

// Waits at most timeoutMs for room to write; false on timeout. An error on
// the socket counts as room: the next send reports it.
bool waitForRoom(qintptr socket, int timeoutMs);

} // namespace SocketSend
