#pragma once
// Runs the command-line tools (adb, aapt, fastboot) as child processes.
// Every run uses its own process object in the calling thread. Output is
// decoded as UTF-8. A negative time limit means "no limit"; callers on the GUI
// thread always pass one.
#include "device/toolcommands.h"

#include <QProcess>
#include <functional>

namespace ToolRunner {

// Wait until finished; the whole output, standard error merged in (a phone
// with the v2 shell protocol sends "not found", "Permission denied" and
// "Failure [...]" there). *exitCode gets the tool's exit code, -1 when it did
// not start, crashed or hit the time limit.
// Output past collectLimitBytes ends the run (logged; the first bytes are kept).
// shouldStop, when given, is asked at least every 100 ms; a true answer kills
// the tool and the run counts as not ended.
QString collect(const ToolCommand &command, int timeoutMs = -1, int *exitCode = nullptr,
                const std::function<bool()> &shouldStop = {});
constexpr qint64 collectLimitBytes = qint64(32) << 20;
// Wait until finished; standard output alone (for tools whose warnings on
// standard error could land inside an output line).
QString standardOutput(const ToolCommand &command, int timeoutMs = -1);
// Start and wait until finished; output and exit code are not looked at.
void execute(const ToolCommand &command, int timeoutMs = -1);
// Read line by line until the first empty read; each line keeps its line end
// and is taken whole (a line that reaches the pipe in pieces is waited for);
// the list ends with an empty entry.
QStringList lineStream(const ToolCommand &command, int timeoutMs = -1);
// The first chunk of standard output (waits once for output to be ready).
QString firstOutput(const ToolCommand &command, int timeoutMs = -1);
// As collect, with standard error merged into standard output.
QString merged(const ToolCommand &command, int timeoutMs = -1);
// Waits in 100 ms slices; shouldStop is asked between slices and, when it
// answers true, the process is terminated and *stopped set. Returns the merged
// output read so far.
QString cancellable(const ToolCommand &command, const std::function<bool()> &shouldStop,
                    bool *stopped = nullptr);
// Start detached; never waited for.
bool detached(const ToolCommand &command);

// Output conventions shared by the parsers: lines split on "\n" (empty pieces
// dropped) and fields split on white space (empty pieces dropped).
QStringList splitLines(const QString &output);
QStringList splitFields(const QString &line);

} // namespace ToolRunner

// The asynchronous mode: standard output and error merged, started and not
// waited for; finished(int) hands over the exit code, output() the text.
class AsyncToolProcess : public QProcess
{
    Q_OBJECT
public:
    explicit AsyncToolProcess(QObject *parent = nullptr);
    void start(const ToolCommand &command);
    QString output();

signals:
    void finished(int exitCode);
};
