/*
 * Builds ToolCommand values for the tools in the folder next to the executable and renders a
 * command as one line for the log.
 */
#include "device/toolcommands.h"

#include "app/paths.h"

#include <QCoreApplication>
#include <QRegularExpression>

QString ToolCommand::text() const
{
    // The program is always quoted. An argument is quoted only when it is empty or holds white
    // space or a quote, with inner double quotes escaped: my file becomes "my file" and a"b
    // becomes "a\"b".
    QString line = QLatin1Char('"') + nativePath(program) + QLatin1String("\" ");
    QStringList quoted;
    for (const QString &arg : arguments) {
        if (arg.isEmpty() || arg.contains(QRegularExpression(QStringLiteral("[\\s\"']"))))
            quoted << QLatin1Char('"') + QString(arg).replace(QLatin1Char('"'), QLatin1String("\\\"")) + QLatin1Char('"');
        else
            quoted << arg;
    }
    return line + quoted.join(QLatin1Char(' '));
}

QString toolsFolder()
{
    // Example: an executable in /opt/app/bin looks for its tools in /opt/app/bin/tools.
    return QCoreApplication::applicationDirPath() + QLatin1String("/tools");
}

QString toolPath(const QString &tool)
{
    return nativePath(toolsFolder() + QLatin1Char('/') + tool);
}

ToolCommand toolCommand(const QString &tool, const QStringList &arguments)
{
    return ToolCommand{toolPath(tool), arguments};
}

ToolCommand adbCommand(const PhoneHandle &phone, const QStringList &arguments)
{
    // A handle without a serial still gets "-s": adb then refuses the command
    // instead of sending it to whichever device happens to be attached.
    return toolCommand(QStringLiteral("adb"), QStringList{QStringLiteral("-s"), phone.serial} + arguments);
}

ToolCommand adbServerCommand(const QStringList &arguments)
{
    return toolCommand(QStringLiteral("adb"), arguments);
}

ToolCommand aaptCommand(const QStringList &arguments)
{
    return toolCommand(QStringLiteral("aapt"), arguments);
}
