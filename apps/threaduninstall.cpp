/*
 * Takes the queued apps one at a time on the worker thread, checks each package name and that the
 * phone is still attached, then runs adb uninstall under a cancel check and turns the tool's
 * output into one report through classify. Each app gets showApp and then exactly one uninstalled,
 * whichever path it takes, and uninstalledAll follows once the queue is empty.
 */
#include "apps/threaduninstall.h"

#include "device/phone.h"
#include "device/toolcommands.h"
#include "device/toolrunner.h"

#include <QElapsedTimer>
#include <QDebug>
#include <QRegularExpression>

namespace {
// pm uninstall can take a while on a slow phone; the limit guards a wedged one.
constexpr int uninstallTimeLimitMs = 120000;
} // namespace

ThreadUninstall::ThreadUninstall(QObject *parent)
    : AppThreadBase(parent)
{
}

bool ThreadUninstall::isPackageName(const QString &name)
{
    // One or more runs of letters, digits and "_" joined by single dots: "com.example.app"
    // matches, while "a..b", ".a", "a b" and "-r" do not, so no name can start with "-" and be
    // read as an adb option.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)*$"));
    return pattern.match(name).hasMatch();
}

ThreadUninstall::Result ThreadUninstall::classify(const QString &output)
{
    // "Failure" is checked first, so it wins over a "Success" elsewhere in the same output.
    const int failure = output.indexOf(QLatin1String("Failure"));
    if (failure >= 0) {
        const int open = output.indexOf(QLatin1Char('['), failure);
        const int close = open < 0 ? -1 : output.indexOf(QLatin1Char(']'), open);
        // "Failure [DELETE_FAILED_INTERNAL_ERROR]" gives the text between the brackets; with no
        // "[" after "Failure", open and close are both -1 and the reason falls back to the rest of
        // the output from "Failure" on, trimmed.
        if (close > open)
            return {false, output.mid(open + 1, close - open - 1)};
        return {false, output.mid(failure).trimmed()};
    }
    if (output.contains(QLatin1String("Success")))
        return {true, QString()};
    const QString text = output.trimmed();
    return {false, text.isEmpty() ? QStringLiteral("no reply from adb") : text};
}

void ThreadUninstall::run()
{
    // Taken once, so every check and command in this run addresses the same phone.
    const PhoneHandle target = phone();
    while (pendingCount() > 0) {
        const App app = takeFirst();
        emit showApp(app);
        if (!isPackageName(app.packageName)) {
            qWarning().noquote() << "Remove app - not a package name:" << app.packageName;
            emit uninstalled(false, QStringLiteral("invalid package name: %1").arg(app.packageName));
            continue;
        }
        // adb waits for a phone that is not there: give up once it is gone.
        if (!Phone::instance().isAttached(target.serial)) {
            qWarning().noquote() << "Remove app - no phone connected";
            emit uninstalled(false, QStringLiteral("no phone connected"));
            // continue, not break: each remaining app still gets its own report.
            continue;
        }
        // Restarted for each app, so the two-minute limit applies to each uninstall separately.
        QElapsedTimer clock;
        clock.start();
        // The callback returns true once the phone is gone, the worker was stopped or the limit
        // has passed.
        const QString output = ToolRunner::cancellable(
            adbCommand(target, {QStringLiteral("uninstall"), app.packageName}),
            [&] { return !Phone::instance().isAttached(target.serial) || isStopped() || clock.elapsed() > uninstallTimeLimitMs; });
        qDebug().noquote() << "Remove app -" << output;
        const Result result = classify(output);
        emit uninstalled(result.ok, result.reason);
    }
    emit uninstalledAll();
}
