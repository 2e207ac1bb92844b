#pragma once
// The programs this one starts (adb, aapt, pkexec) get the three standard
// channels QProcess hands them and nothing else that is open here. adb forks
// its server off the first client call, and that server outlives this
// program: had it inherited the web engine's sockets, the engine's helper
// processes would wait on them, and keep our output pipe open, for as long
// as the server lives.
class QProcess;

namespace ChildProcess {

// Call before process.start(); a child-process modifier already set (or set
// later through this function again) still runs.
void inheritStandardChannelsOnly(QProcess &process);

} // namespace ChildProcess
