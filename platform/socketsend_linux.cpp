/*
 * Thin wrappers over send and poll for a non-blocking socket.
 */
#include "platform/socketsend.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace SocketSend {

qint64 sendBytes(qintptr socket, const char *data, qint64 size, QString *error)
{
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; a short count means only part was
    // taken.
    const ssize_t n = ::send(int(socket), data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return -1;
}

bool waitForRoom(qintptr socket, int timeoutMs)
{
    pollfd entry{int(socket), POLLOUT, 0};
    int n;
    do {
        n = ::poll(&entry, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n != 0;
}

} // namespace SocketSend
