#pragma once
// The busybox tool on the phone, and shell quoting for the phone's shell.
#include "app/paths.h"

// The command by which busybox is reached on the phone ("/system/bin/busybox"
// until the copy on the memory card is chosen).
QString busyboxPath();
void setBusyboxPath(const QString &path);
// adb shell "<busyboxPath> <shellText>". shellText is shell text for the
// phone: quote every outside value in it with shellQuote().
ToolCommand busyboxCommand(const QString &shellText);
// One word for the phone's /system/bin/sh, whatever characters it holds.
QString shellQuote(const QString &word);
