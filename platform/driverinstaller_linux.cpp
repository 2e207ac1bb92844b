#include "platform/driverinstaller.h"

#include <QDebug>

// Linux reaches phones through the kernel's own USB support; vendor driver
// packages are Windows programs and are never started here.
namespace {
DriverInstaller::Result cannot(const char *what, const QString &path)
{
    qWarning().noquote() << QStringLiteral("driver installation is not available on this system (%1): %2")
                                .arg(QLatin1String(what), path);
    return {false, QStringLiteral("本系统不需要也无法安装手机驱动程序。")};
}
} // namespace

namespace DriverInstaller {
bool available() { return false; }
Result installInf(const QString &infPath) { return cannot("inf", infPath); }
Result runExecutable(const QString &path, const QString &) { return cannot("exe", path); }
Result installMsi(const QString &path, const QString &) { return cannot("msi", path); }
} // namespace DriverInstaller
