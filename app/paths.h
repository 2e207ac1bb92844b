#pragma once
// Path and tool helpers shared by every subsystem.
#include "platform/privatefolder.h"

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

// The per-user private data folder ("qmx" under the user's cache folder), with
// a trailing separator. Created mode 0700 on first use; computed once.
QString dataFolder();
// dataFolder() followed by name, in native form.
QString dataFilePath(const QString &name);
// Whether path lies inside a temporary data folder, the fresh one taken when
// the usual data folder cannot be made (this start's or an earlier one's).
// Such a folder lasts only as long as the temporary area keeps it.
bool isInTemporaryDataFolder(const QString &path);
// Every backslash, escaped slash or slash becomes the native separator.
QString nativePath(const QString &path);

// The folder "tools" next to the executable.
QString toolsFolder();
// Absolute path of a tool in the tools folder (no ".exe" on Linux).
QString toolPath(const QString &tool);
// The quoted tool path followed by one blank, as the log shows commands.
QString toolCommandText(const QString &tool);
ToolCommand toolCommand(const QString &tool, const QStringList &arguments = {});
QString adbTool();
QString aaptTool();
// Commands for the phone carry "-s <serial>" of the followed phone, so that a
// second attached device (an emulator, another phone) cannot make them fail.
ToolCommand adbCommand(const QStringList &arguments);
// The phone adb commands address; empty lets adb pick its only device.
void setAdbTargetSerial(const QString &serial);
QString adbTargetSerial();
ToolCommand aaptCommand(const QStringList &arguments);

// The adb server port: ANDROID_ADB_SERVER_PORT when set (as adb itself reads it), else 5037.
quint16 adbServerPort();
// The local port forwarded to the on-device agent: LUMBRA_AGENT_PORT when set,
// else 0 (adb picks a free one: a fixed port may be held by another program).
quint16 agentForwardPort();
// The market web service base URL (ends in "/"): LUMBRA_MARKET_URL when set, else the build default.
QString marketBaseUrl();

// A size text for display: "1024 B", "1.5 K", "12.0 M"; texts with a unit letter pass through.
QString formatSize(const QString &size);
