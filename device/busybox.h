#pragma once
// The busybox tool on the phone, and shell quoting for the phone's shell.
#include "device/toolcommands.h"

// The command by which busybox is reached on phone ("/system/bin/busybox"
// until another one is chosen for it). Each phone keeps its own choice.
QString busyboxPath(const PhoneHandle &phone);
void setBusyboxPath(const PhoneHandle &phone, const QString &path);
// adb -s <serial> shell "<busyboxPath> <shellText>". shellText is shell text
// for the phone: quote every outside value in it with shellQuote().
ToolCommand busyboxCommand(const PhoneHandle &phone, const QString &shellText);
// One word for the phone's /system/bin/sh, whatever characters it holds.
QString shellQuote(const QString &word);

// Whether a probe of busybox (or toybox) on the phone got an answer: no shell
// complaint ("not found", "not executable", "Permission denied") and, where
// the phone reports it, a zero exit code.
bool busyboxAnswered(const QString &output, int exitCode);
// The busybox to copy to a phone whose processor is abi
// ("getprop ro.product.cpu.abi"): "busybox-<abi>" of the tools folder when
// there is one, else the tools folder's own "busybox".
QString busyboxForAbi(const QString &abi);
