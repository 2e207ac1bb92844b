#pragma once
// Start and end of a simulator from sim/ (a Python program that announces its
// ports on its first line of output).
#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace lumbra::test {

// Starts sim/<script> with python3 (its standard error forwarded to the test's)
// and returns its first output line, trimmed; empty when it did not start or
// said nothing within timeoutMs.
QByteArray startSimulator(QProcess &process, const QString &script, const QStringList &arguments, int timeoutMs);
// The process is killed when the test process dies, even by a crash: a
// simulator left behind would keep the test's output open and hold the run.
void endWithTest(QProcess &process);
// Asks the process to end, then kills it if it has not ended within timeoutMs.
void endProcess(QProcess &process, int timeoutMs);

} // namespace lumbra::test
