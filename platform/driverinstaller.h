#pragma once
// Installs a driver package or runs a vendor's driver installer. Blocking:
// call it off the GUI thread.
#include <QString>

namespace DriverInstaller {

struct Result
{
    bool ok = false;
    // For the user when !ok.
    QString reason;
};

// Whether this system installs driver packages at all.
bool available();
// An INF driver package.
Result installInf(const QString &infPath);
// An executable installer, started in workFolder and waited for.
Result runExecutable(const QString &path, const QString &workFolder);
// An MSI package, started in workFolder and waited for.
Result installMsi(const QString &path, const QString &workFolder);

} // namespace DriverInstaller
