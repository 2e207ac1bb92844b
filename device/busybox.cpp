#include "device/busybox.h"

#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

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

bool busyboxAnswered(const QString &output, int exitCode)
{
    if (exitCode != 0)
        return false;
    for (const char *complaint : {"not found", "not executable", "Permission denied", "can't execute"}) {
        if (output.contains(QLatin1String(complaint)))
            return false;
    }
    return true;
}

QString busyboxForAbi(const QString &abi)
{
    // The value comes from the phone: only a plain ABI name may pick a file.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    if (plain.match(abi).hasMatch()) {
        const QString copy = toolPath(QStringLiteral("busybox-") + abi);
        if (QFileInfo(copy).isFile())
            return copy;
    }
    return toolPath(QStringLiteral("busybox"));
}
