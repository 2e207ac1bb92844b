#pragma once
// The most memory this process has held so far (VmHWM of /proc/self/status),
// in bytes; -1 when the system does not say. A test that takes it before and
// after a flood shows that the flood was never held whole.
#include <QByteArray>
#include <QFile>

namespace lumbra::test {

inline qint64 peakMemoryBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace lumbra::test
