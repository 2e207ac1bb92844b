#pragma once
// Commands for the tools shipped in the "tools" folder next to the executable.
#include "device/phonehandle.h"

#include <QString>
#include <QStringList>

// A tool run: the program and its arguments, kept apart so that no path or
// package name can change the command. text() is the command line as it is
// written to the log.
struct ToolCommand
{
    QString program;
    QStringList arguments;
    QString text() const;
};

// The folder "tools" next to the executable.
QString toolsFolder();
// Absolute path of a tool in the tools folder (no ".exe" on Linux).
QString toolPath(const QString &tool);
ToolCommand toolCommand(const QString &tool, const QStringList &arguments = {});
// An adb command for one phone: it always names the phone ("-s <serial>"), so
// that a second attached device (an emulator, another phone) can neither make
// it fail nor receive it instead.
ToolCommand adbCommand(const PhoneHandle &phone, const QStringList &arguments);
// An adb command for the adb server itself (start-server, kill-server,
// devices, track-devices): it addresses no phone.
ToolCommand adbServerCommand(const QStringList &arguments);
ToolCommand aaptCommand(const QStringList &arguments);
