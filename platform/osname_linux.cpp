/*
 * Builds a short system name such as "ubuntu22_x64" from the text of os-release and a CPU
 * architecture. field pulls one key's value, token reduces text to lower-case letters and digits,
 * and architectureName maps the architecture. fromOsRelease joins the three, and current feeds it
 * this machine's file.
 */
#include "platform/osname.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace OsName {

namespace {

// Returns the value of the first line that starts with key and "=", or empty text; a value that
// starts with a quote loses its first and last character, so VERSION_ID="22.04" gives 22.04.
QString field(const QString &osRelease, const QString &key)
{
    for (const QString &line : osRelease.split(QLatin1Char('\n'))) {
        if (!line.startsWith(key + QLatin1Char('=')))
            continue;
        QString value = line.mid(key.size() + 1).trimmed();
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QString();
}

// Only letters and digits, lower case: the name travels in reports and URLs.
QString token(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]"));
    return text.toLower().remove(other);
}

QString architectureName(const QString &architecture)
{
    if (architecture == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (architecture == QLatin1String("i386") || architecture == QLatin1String("i686"))
        return QStringLiteral("x86");
    const QString name = token(architecture);
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

} // namespace

QString fromOsRelease(const QString &osRelease, const QString &architecture)
{
    QString system = token(field(osRelease, QStringLiteral("ID")));
    if (system.isEmpty())
        system = QStringLiteral("linux");
    // Only the major version is kept, capped at 16 characters: "22.04" gives 22, so ID=ubuntu on
    // x86_64 yields ubuntu22_x64, and without VERSION_ID it yields ubuntu_x64.
    const QString version = token(field(osRelease, QStringLiteral("VERSION_ID")).section(QLatin1Char('.'), 0, 0));
    return system + version.left(16) + QLatin1Char('_') + architectureName(architecture);
}

QString current()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly)) {
        file.setFileName(QStringLiteral("/usr/lib/os-release"));
        file.open(QIODevice::ReadOnly);
    }
    // When neither file opens, the text is empty and the name becomes linux plus the architecture,
    // such as linux_x64.
    const QString text = file.isOpen() ? QString::fromUtf8(file.read(64 * 1024)) : QString();
    return fromOsRelease(text, QSysInfo::currentCpuArchitecture());
}

} // namespace OsName
