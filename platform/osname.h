#pragma once
// The PC's system name in the short "<system><version>_<architecture>" style.
#include <QString>

namespace OsName {
QString current();
// From the text of /etc/os-release and a CPU architecture name ("x86_64").
QString fromOsRelease(const QString &osRelease, const QString &architecture);
} // namespace OsName
