#pragma once
// The debug log "debuglog.txt" in the data folder: one line per message,
// appended by every thread; a line is never split by another thread's line.
#include <QString>
#include <QtGlobal>

// "Debug: text", "Warning: text", "Critical: text", "Fatal: text"; empty for other types.
QString logLine(QtMsgType type, const QString &text);
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
// The log file's path.
QString debugLogPath();
