#include "platform/childprocess.h"

#include <QProcess>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned closeRangeCloexec = 1u << 2;
#else
constexpr unsigned closeRangeCloexec = CLOSE_RANGE_CLOEXEC;
#endif

// Runs in the child between fork and exec, where only system calls are safe:
// nothing here allocates or takes a lock. Descriptors are marked close-on-exec
// rather than closed, so that QProcess's own report pipe (already marked)
// still tells the parent when the exec fails.
void markCloseOnExec(int limit) noexcept
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, closeRangeCloexec) == 0)
        return;
#endif
    for (int fd = 3; fd < limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

int descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65536;
    // The walk is only the fallback for kernels without close_range; a huge
    // soft limit must not make each start crawl.
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace

namespace ChildProcess {

void inheritStandardChannelsOnly(QProcess &process)
{
    const std::function<void()> earlier = process.childProcessModifier();
    const int limit = descriptorLimit();
    process.setChildProcessModifier([earlier, limit] {
        if (earlier)
            earlier();
        markCloseOnExec(limit);
    });
}

} // namespace ChildProcess
