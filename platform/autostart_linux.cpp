/*
 * Writes and reads the session autostart entry qmx.desktop. apply always writes the whole entry,
 * switching it off through Hidden and the GNOME key rather than deleting it; isOn reads it back
 * through startsProgram.
 */
#include "platform/autostart.h"

#include "platform/apkassociation.h"
#include "platform/xdgfile.h"

#include <QStandardPaths>

namespace Autostart {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/autostart/qmx.desktop");
}

QString entryText(bool on, const QString &program)
{
    // Off keeps the entry, disabled, as the switch is remembered rather than forgotten.
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=qmx\n");
    text += ApkAssociation::tryExecLine(program);
    text += QLatin1String("Exec=") + ApkAssociation::quoteExecArgument(program) + QLatin1Char('\n');
    // Both keys are written, so desktops that honour either one see the same state.
    text += QLatin1String("X-GNOME-Autostart-enabled=") + QLatin1String(on ? "true" : "false") + QLatin1Char('\n');
    text += QLatin1String("Hidden=") + QLatin1String(on ? "false" : "true") + QLatin1Char('\n');
    return text;
}

bool apply(bool on, const QString &program)
{
    return XdgFile::write(entryPath(), entryText(on, program));
}

// Only the first group is read, up to the next header. Exec must equal the quoting entryText uses,
// so an entry for another path or with arguments reads as off; a later Exec line overrides an
// earlier one. With neither disabling key present the entry counts as enabled, and empty text
// gives false.
bool startsProgram(const QString &entryText, const QString &program)
{
    bool exec = false;
    bool enabled = true;
    for (const QString &raw : entryText.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line != QLatin1String("[Desktop Entry]"))
            break;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            exec = value == ApkAssociation::quoteExecArgument(program);
        else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            enabled = false;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            enabled = false;
    }
    return exec && enabled;
}

bool isOn(const QString &program)
{
    return startsProgram(XdgFile::read(entryPath()), program);
}

QString blocker()
{
    const QString folder = XdgFile::blockingFolder(entryPath());
    if (folder.isEmpty())
        return QString();
    return QStringLiteral("无法写入文件夹 %1，开机自动启动无法设置").arg(folder);
}

} // namespace Autostart
