/*
 * Formats each Qt message with a type prefix through logLine and appends it to the file at
 * debugLogPath(), which sits in the data folder.
 */
#include "app/logging.h"

#include "app/paths.h"

#include <QFile>
#include <QMutex>

#include <cstdlib>

QString debugLogPath()
{
    return dataFilePath(QStringLiteral("debuglog.txt"));
}

QString logLine(QtMsgType type, const QString &text)
{
    switch (type) {
    case QtDebugMsg: return QLatin1String("Debug: ") + text;
    case QtWarningMsg: return QLatin1String("Warning: ") + text;
    case QtCriticalMsg: return QLatin1String("Critical: ") + text;
    case QtFatalMsg: return QLatin1String("Fatal: ") + text;
    default: return QString();
    }
}

// The file is reopened for each message under one static mutex, so threads append whole lines in
// turn; a fatal message is still written before abort() ends the process.
void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    static QMutex lock;
    const QByteArray line = logLine(type, text).toUtf8() + '\n';
    {
        QMutexLocker locker(&lock);
        QFile file(debugLogPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line); // one write per line, under the lock
    }
    if (type == QtFatalMsg)
        std::abort();
}
