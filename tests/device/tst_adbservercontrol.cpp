// Clearing stale adb servers: processes are matched by their executable's
// exact file name, and only servers of this program's port are ended.
#include "device/adbservercontrol.h"
#include "platform/processkiller.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Each test starts real processes, copies of bash, named like the executables under test, so name
// and port matching run against live command lines.
class TestAdbServerControl : public QObject
{
    Q_OBJECT

private slots:
    void servedPort_data();
    void servedPort();
    void isServerCommand_data();
    void isServerCommand();
    void killMatchesTheExactFileName();
    void clearStaleEndsOnlyServersOfOurPort();
    void cleanup();

private:
    // A long-running process whose executable is a copy of bash at `path`.
    QProcess *startNamed(const QString &path, const QStringList &extraArguments = {});

    // Holds the bash copies; the folder is removed together with the test object.
    QTemporaryDir m_dir;
    // Every process started by startNamed, including those that failed to start, so cleanup can
    // end and delete them after each test function.
    QList<QProcess *> m_processes;
};

void TestAdbServerControl::servedPort_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("port");
    const QStringList none;
    // The port is taken from the "tcp:" address after -L, whatever words follow.
    QTest::addRow("daemon fork") << QStringList{"adb", "-L", "tcp:5038", "fork-server", "server", "--reply-fd", "4"} << none << 5038;
    // With a host in the address, the part after the last colon is the port.
    QTest::addRow("socket address with host") << QStringList{"adb", "-L", "tcp:localhost:6001", "server"} << none << 6001;
    QTest::addRow("joined -L") << QStringList{"adb", "-Ltcp:6002", "server"} << none << 6002;
    QTest::addRow("-P") << QStringList{"adb", "-P", "6003", "nodaemon", "server"} << none << 6003;
    QTest::addRow("joined -P") << QStringList{"adb", "-P6004", "server"} << none << 6004;
    // The environment variable is used only when the command line names no port.
    QTest::addRow("environment") << QStringList{"adb", "fork-server", "server"}
                                 << QStringList{"HOME=/root", "ANDROID_ADB_SERVER_PORT=6005"} << 6005;
    QTest::addRow("command line wins") << QStringList{"adb", "-P", "6006", "server"}
                                       << QStringList{"ANDROID_ADB_SERVER_PORT=6007"} << 6006;
    // With no port anywhere, the adb default of 5037 applies.
    QTest::addRow("default") << QStringList{"adb", "fork-server", "server"} << none << 5037;
    // Zero means no port: a missing value, a number above 65535, or a non-TCP socket.
    QTest::addRow("no port after -P") << QStringList{"adb", "-P"} << none << 0;
    QTest::addRow("not a port") << QStringList{"adb", "-L", "tcp:99999", "server"} << none << 0;
    QTest::addRow("local socket") << QStringList{"adb", "-L", "localabstract:adb", "server"} << none << 0;
}

void TestAdbServerControl::servedPort()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, port);
    QCOMPARE(int(AdbServerControl::servedPort(arguments, environment)), port);
}

void TestAdbServerControl::isServerCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("server");
    QTest::addRow("daemon") << QStringList{"adb", "-L", "tcp:5037", "fork-server", "server", "--reply-fd", "4"} << true;
    QTest::addRow("foreground") << QStringList{"adb", "-P", "5037", "nodaemon", "server"} << true;
    // A command word of "server" or "start-server" marks a server.
    QTest::addRow("start-server") << QStringList{"adb", "-P", "5037", "start-server"} << true;
    // "server" as the value after -s is a serial, not a command, so it does not count.
    QTest::addRow("client of a phone whose serial is server") << QStringList{"adb", "-s", "server", "shell", "ls"} << false;
    QTest::addRow("devices") << QStringList{"adb", "devices"} << false;
    QTest::addRow("install") << QStringList{"adb", "install", "x.apk"} << false;
}

void TestAdbServerControl::isServerCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, server);
    QCOMPARE(AdbServerControl::isServerCommand(arguments), server);
}

QProcess *TestAdbServerControl::startNamed(const QString &path, const QStringList &extraArguments)
{
    // Parent folders are made first; for example, "<name>.d/bash" needs the folder "<name>.d".
    QDir().mkpath(QFileInfo(path).path());
    // An existing copy is reused, so several fake adb processes share one executable.
    if (!QFile::exists(path)) {
        if (!QFile::copy(QStringLiteral("/bin/bash"), path))
            return nullptr;
        // Owner-only permissions that include execute, so the copy can be started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    auto *process = new QProcess(this);
    m_processes << process;
    // bash waits on its standard input, so the process stays while the test runs.
    process->start(path, QStringList{QStringLiteral("-c"), QStringLiteral("read line")} + extraArguments);
    if (!process->waitForStarted(5000))
        return nullptr;
    return process;
}

void TestAdbServerControl::cleanup()
{
    for (QProcess *process : std::as_const(m_processes)) {
        // Closing standard input ends "read", so bash exits on its own; kill is only the fallback
        // after 5 s.
        process->closeWriteChannel();
        if (!process->waitForFinished(5000))
            process->kill();
        // A second wait after kill, so no QProcess is deleted while still running.
        process->waitForFinished(2000);
        delete process;
    }
    m_processes.clear();
}

void TestAdbServerControl::killMatchesTheExactFileName()
{
    // Unique per process: copies of this test may run side by side.
    const QString name = QStringLiteral("lumbrakill%1").arg(QCoreApplication::applicationPid());
    QProcess *exact = startNamed(m_dir.filePath(name));
    // A name longer by one leading letter, and a folder that merely begins with the name, must
    // both survive the kill.
    QProcess *longer = startNamed(m_dir.filePath(QStringLiteral("x") + name));
    QProcess *inFolder = startNamed(m_dir.filePath(name + QStringLiteral(".d/bash")));
    QVERIFY(exact && longer && inFolder);
    QSignalSpy ended(exact, &QProcess::finished);

    // The upper-case name still ends the exact process, so matching ignores case.
    QVERIFY(ProcessKiller::killProcessByName(name.toUpper()));
    QVERIFY(ended.wait(10000));
    QCOMPARE(longer->state(), QProcess::Running);
    QCOMPARE(inFolder->state(), QProcess::Running);
    // Retried until no process with the exact name is left to match, which makes the call return
    // false.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessKiller::killProcessByName(name), 5000);
    QCOMPARE(longer->state(), QProcess::Running);
}

void TestAdbServerControl::clearStaleEndsOnlyServersOfOurPort()
{
    // Fake servers: bash copies named "adb" whose command lines carry a port.
    // The ports are held by listeners of this test, so no real server and no
    // other copy of this test uses them meanwhile.
    QTcpServer ourPort, otherPort;
    // The listeners hold both ports, so no real server claims them during the test.
    QVERIFY(ourPort.listen(QHostAddress::LocalHost) && otherPort.listen(QHostAddress::LocalHost));
    const quint16 ours = ourPort.serverPort();
    const QString adb = m_dir.filePath(QStringLiteral("fake/adb"));
    // Only this process is an "adb" server on our port; the other three differ in port, command or
    // executable name.
    QProcess *ourServer = startNamed(adb, {QStringLiteral("-L"), QStringLiteral("tcp:%1").arg(ours), QStringLiteral("fork-server"), QStringLiteral("server")});
    QProcess *otherServer = startNamed(adb, {QStringLiteral("-L"), QStringLiteral("tcp:%1").arg(otherPort.serverPort()), QStringLiteral("fork-server"), QStringLiteral("server")});
    QProcess *ourClient = startNamed(adb, {QStringLiteral("-P"), QString::number(ours), QStringLiteral("devices")});
    QProcess *otherName = startNamed(m_dir.filePath(QStringLiteral("fake/adbd")), {QStringLiteral("-P"), QString::number(ours), QStringLiteral("server")});
    QVERIFY(ourServer && otherServer && ourClient && otherName);
    QSignalSpy ended(ourServer, &QProcess::finished);

    // Exactly one process is ended.
    QCOMPARE(AdbServerControl::clearStale(ours), 1);
    // The finished signal may already have been counted, so the test waits only when it has not.
    QVERIFY(ended.count() == 1 || ended.wait(10000));
    QCOMPARE(otherServer->state(), QProcess::Running);
    QCOMPARE(ourClient->state(), QProcess::Running);
    QCOMPARE(otherName->state(), QProcess::Running);
}

LUMBRA_TEST_MAIN(TestAdbServerControl)
#include "tst_adbservercontrol.moc"
