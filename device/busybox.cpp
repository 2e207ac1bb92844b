#include "device/busybox.h"

#include <QMutex>

namespace {
QMutex pathLock;
QString currentPath = QStringLiteral("/system/bin/busybox");
} // namespace

QString busyboxPath()
{
    QMutexLocker lock(&pathLock);
    return currentPath;
}

void setBusyboxPath(const QString &path)
{
    QMutexLocker lock(&pathLock);
    currentPath = path;
}

ToolCommand busyboxCommand(const QString &shellText)
{
    QString line = busyboxPath();
    if (!shellText.isEmpty())
        line += QLatin1Char(' ') + shellText;
    return adbCommand({QStringLiteral("shell"), line});
}

QString shellQuote(const QString &word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
