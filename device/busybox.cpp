#include "device/busybox.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

namespace {
QMutex pathLock;
// serial -> the busybox chosen for that phone; the handful of phones seen in
// one run keep their entries.
QHash<QString, QString> pathOfPhone;
} // namespace

QString busyboxPath(const PhoneHandle &phone)
{
    QMutexLocker lock(&pathLock);
    return pathOfPhone.value(phone.serial, QStringLiteral("/system/bin/busybox"));
}

void setBusyboxPath(const PhoneHandle &phone, const QString &path)
{
    QMutexLocker lock(&pathLock);
    pathOfPhone.insert(phone.serial, path);
}

ToolCommand busyboxCommand(const PhoneHandle &phone, const QString &shellText)
{
    QString line = busyboxPath(phone);
    if (!shellText.isEmpty())
        line += QLatin1Char(' ') + shellText;
    return adbCommand(phone, {QStringLiteral("shell"), line});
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
