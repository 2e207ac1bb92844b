/*
 * Keeps the text of every Qt log message in a process-wide list guarded by one mutex. install
 * makes record the message handler, which chains to the handler it replaced, and clear and count
 * work on the same list.
 */
#include "logrecorder.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace lumbra::test {

namespace {
QMutex lock;
QStringList lines;
QtMessageHandler previous = nullptr;

// Appends under the lock, then forwards after releasing it, so the lock is not held while the
// earlier handler runs.
void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&lock);
        lines << message;
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

void LogRecorder::install() { previous = qInstallMessageHandler(record); }

void LogRecorder::uninstall() { qInstallMessageHandler(previous); }

void LogRecorder::clear()
{
    QMutexLocker locker(&lock);
    lines.clear();
}

int LogRecorder::count(const QString &text)
{
    QMutexLocker locker(&lock);
    int n = 0;
    for (const QString &line : std::as_const(lines)) {
        if (line.contains(text))
            ++n;
    }
    return n;
}

} // namespace lumbra::test
