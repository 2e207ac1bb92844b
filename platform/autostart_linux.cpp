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
    text += QLatin1String("X-GNOME-Autostart-enabled=") + QLatin1String(on ? "true" : "false") + QLatin1Char('\n');
    text += QLatin1String("Hidden=") + QLatin1String(on ? "false" : "true") + QLatin1Char('\n');
    return text;
}

bool apply(bool on, const QString &program)
{
    return XdgFile::write(entryPath(), entryText(on, program));
}

} // namespace Autostart
