#pragma once
// Running the packaging tools and the packaged program from the package tests.
#include "support/ports.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace lumbra::test {

struct ToolResult
{
    bool finished = false; // false: it could not start or ran past its limit
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs program and waits up to limitMs; a run past the limit is killed.
inline ToolResult runTool(const QString &program, const QStringList &arguments, int limitMs,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    ToolResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        result.err = process.errorString();
        return result;
    }
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(10000);
        result.err = QStringLiteral("%1 ran past %2 ms").arg(program).arg(limitMs);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The environment the packaged program runs in: the test's private home, no
// display, and an adb port no server listens on.
inline QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(freePort()));
    return env;
}

} // namespace lumbra::test
