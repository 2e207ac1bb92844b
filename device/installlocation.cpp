/*
 * Sets the phone's preferred install location through pm over adb. The older command name is tried
 * first and today's name second. Either one counts as taken only when its output shows no refusal
 * and its exit code is 0.
 */
#include "device/installlocation.h"

#include "device/toolrunner.h"

#include <QDebug>

namespace InstallLocation {

ToolCommand command(const PhoneHandle &phone, int location, bool todaysName)
{
    return adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("pm"),
                              todaysName ? QStringLiteral("set-install-location") : QStringLiteral("setInstallLocation"),
                              QString::number(location)});
}

bool refused(const QString &output)
{
    // Lowercasing lets the test match any capitalisation. Any one of the four markers counts as a
    // refusal, even when the exit code is 0.
    const QString text = output.toLower();
    return text.contains(QLatin1String("unknown command")) || text.contains(QLatin1String("unknown option"))
        || text.contains(QLatin1String("error:")) || text.contains(QLatin1String("exception"));
}

bool apply(const PhoneHandle &phone, int location, int timeoutMs, const std::function<bool()> &shouldStop)
{
    int code = 0;
    QString output = ToolRunner::collect(command(phone, location, false), timeoutMs, &code, shouldStop);
    if (!refused(output) && code == 0)
        return true;
    // Testing between the attempts keeps a second pm call from starting once a stop is asked for.
    if (shouldStop && shouldStop())
        return false;
    qDebug().noquote() << "pm setInstallLocation refused:" << output.trimmed();
    output = ToolRunner::collect(command(phone, location, true), timeoutMs, &code, shouldStop);
    if (!refused(output) && code == 0)
        return true;
    qWarning().noquote() << "the phone refuses an install location; it keeps its default:" << output.trimmed();
    return false;
}

} // namespace InstallLocation
