// The run modes and output conventions of tool processes, against real
// processes (the busybox in the tools folder).
#include "device/phonecommandjob.h"
#include "device/toolrunner.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs the script as busybox sh -c, with the whole script as one argument.
ToolCommand shell(const QString &script)
{
    return ToolCommand{toolPath(QStringLiteral("busybox")), {QStringLiteral("sh"), QStringLiteral("-c"), script}};
}

} // namespace

class TestToolRunner : public QObject
{
    Q_OBJECT

private slots:
    void argumentsReachTheToolUnchanged_data();
    void argumentsReachTheToolUnchanged();
    void outputIsDecodedAsUtf8();
    void collectSeesErrorTextAndExitCode();
    void collectStopsRunawayOutput();
    void mergedReadsBothChannels();
    void lineStreamKeepsLineEndsAndWaitsForWholeLines();
    void firstOutputReadsTheFirstChunk();
    void timeLimitEndsARunAndIsLogged();
    void cancellableStopsWhenAsked();
    void collectStopsWhenAsked();
    void cancellableRunsToTheEnd();
    void toolThatCannotStartGivesEmptyOutput();
    void executeWaitsForTheEnd();
    void asyncHandsOverExitCodeAndOutput();
    void detachedRuns();
    void childInheritsOnlyTheStandardChannels_data();
    void childInheritsOnlyTheStandardChannels();
    void splitLines_data();
    void splitLines();
    void splitFields_data();
    void splitFields();

private:
    QTemporaryDir m_dir;
};

void TestToolRunner::argumentsReachTheToolUnchanged_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addRow("blanks") << QStringLiteral("my file.apk");
    QTest::addRow("two blanks at the start") << QStringLiteral("  remount");
    QTest::addRow("quotes") << QStringLiteral("it's \"quoted\"");
    QTest::addRow("shell characters") << QStringLiteral("$(reboot); `id` | & > x");
    QTest::addRow("Chinese") << QStringLiteral("游戏 安装包.apk");
}

// printf prints its argument inside brackets. The result equals the bracketed row text only if the
// argument arrived as a single unchanged argument, with no shell expanding or splitting it.
void TestToolRunner::argumentsReachTheToolUnchanged()
{
    QFETCH(QString, argument);
    const ToolCommand printf{toolPath(QStringLiteral("busybox")),
                             {QStringLiteral("printf"), QStringLiteral("[%s]"), argument}};
    QCOMPARE(ToolRunner::collect(printf, 10000), QLatin1Char('[') + argument + QLatin1Char(']'));
}

void TestToolRunner::outputIsDecodedAsUtf8()
{
    // The script gives the bytes as octal escapes, so its own text stays ASCII. collect must
    // decode the raw output bytes as UTF-8 to get the four characters.
    const QString out = ToolRunner::collect(shell(QStringLiteral("printf '\\344\\270\\255\\345\\233\\275\\347\\247\\273\\345\\212\\250'")), 10000);
    QCOMPARE(out, QStringLiteral("中国移动"));
}

void TestToolRunner::collectSeesErrorTextAndExitCode()
{
    // A phone's "not found" or "Permission denied" may come on standard error.
    int code = 0;
    // collect returns standard output and standard error together, and reports the exit code
    // through the pointer.
    const QString out = ToolRunner::collect(shell(QStringLiteral("echo out; echo 'sh: x: not found' >&2; exit 127")),
                                            10000, &code);
    QVERIFY(out.contains(QStringLiteral("out\n")));
    QVERIFY(out.contains(QStringLiteral("sh: x: not found\n")));
    QCOMPARE(code, 127);
    // exec makes sleep the process itself. Ending at the 300 ms limit must give exit code -1.
    ToolRunner::collect(shell(QStringLiteral("exec sleep 60")), 300, &code);
    QCOMPARE(code, -1);
    // standardOutput keeps only standard output.
    QCOMPARE(ToolRunner::standardOutput(shell(QStringLiteral("echo out; echo err >&2")), 10000), QStringLiteral("out\n"));
}

void TestToolRunner::collectStopsRunawayOutput()
{
    // A phone that never stops answering neither holds the caller to its
    // time limit nor fills the memory.
    QElapsedTimer clock;
    clock.start();
    int code = 0;
    // The 120 s limit is only a backstop. yes writes forever, so the run must end when the output
    // reaches collectLimitBytes: the text has exactly that length and the exit code is -1.
    const QString out = ToolRunner::collect(shell(QStringLiteral("exec yes")), 120000, &code);
    QCOMPARE(code, -1);
    QCOMPARE(qint64(out.size()), ToolRunner::collectLimitBytes);
    QVERIFY(out.startsWith(QStringLiteral("y\ny\n")));
    QVERIFY2(clock.elapsed() < 60000, "the output limit did not end the run");
}

void TestToolRunner::mergedReadsBothChannels()
{
    const QString out = ToolRunner::merged(shell(QStringLiteral("echo out; echo err >&2")), 10000);
    QVERIFY(out.contains(QStringLiteral("out\n")));
    QVERIFY(out.contains(QStringLiteral("err\n")));
}

void TestToolRunner::lineStreamKeepsLineEndsAndWaitsForWholeLines()
{
    // The second line reaches the pipe in two pieces; it must come out whole.
    const QStringList lines = ToolRunner::lineStream(
        shell(QStringLiteral("printf 'one\\r\\n'; printf 'tw'; sleep 0.3; printf 'o\\nlast'")), 10000);
    QCOMPARE(lines, (QStringList{QStringLiteral("one\r\n"), QStringLiteral("two\n"), QStringLiteral("last"), QString()}));
}

void TestToolRunner::firstOutputReadsTheFirstChunk()
{
    QCOMPARE(ToolRunner::firstOutput(shell(QStringLiteral("echo first")), 10000), QStringLiteral("first\n"));
}

void TestToolRunner::timeLimitEndsARunAndIsLogged()
{
    // QtTest fails when an ignored message never appears, so this also checks that the warning
    // names the 500 ms limit.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("time limit of 500 ms")));
    QElapsedTimer clock;
    clock.start();
    const QString out = ToolRunner::collect(shell(QStringLiteral("echo early; exec sleep 60")), 500);
    // Output written before the limit is kept.
    QCOMPARE(out, QStringLiteral("early\n"));
    QVERIFY2(clock.elapsed() < 30000, "the run was not ended at its limit");
}

void TestToolRunner::cancellableStopsWhenAsked()
{
    int asked = 0;
    bool stopped = false;
    // The stop check is called again and again while the process runs, and is true on its third
    // call. Exactly three calls show that checking stops once it answers true, and the output up
    // to that point is kept.
    const QString out = ToolRunner::cancellable(shell(QStringLiteral("echo started; exec sleep 60")),
                                                [&] { return ++asked >= 3; }, &stopped);
    QVERIFY(stopped);
    QCOMPARE(asked, 3);
    QCOMPARE(out, QStringLiteral("started\n"));
}

void TestToolRunner::collectStopsWhenAsked()
{
    int asked = 0;
    int code = 0;
    QElapsedTimer clock;
    clock.start();
    const QString out = ToolRunner::collect(shell(QStringLiteral("echo started; exec sleep 60")), 60000, &code,
                                            [&] { return ++asked >= 3; });
    QCOMPARE(out, QStringLiteral("started\n"));
    QCOMPARE(code, -1);
    QVERIFY2(clock.elapsed() < 30000, "the run was not stopped when asked");
}

void TestToolRunner::cancellableRunsToTheEnd()
{
    // Starts true, so the check below shows that cancellable cleared it.
    bool stopped = true;
    const QString out = ToolRunner::cancellable(shell(QStringLiteral("sleep 0.3; echo done; echo oops >&2")),
                                                [] { return false; }, &stopped);
    QVERIFY(!stopped);
    QVERIFY(out.contains(QStringLiteral("done\n")));
    QVERIFY(out.contains(QStringLiteral("oops\n")));
}

void TestToolRunner::toolThatCannotStartGivesEmptyOutput()
{
    // A path inside the temporary folder that was never created.
    const ToolCommand missing{m_dir.filePath(QStringLiteral("no-such-tool")), {QStringLiteral("devices")}};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("tool did not start")));
    QVERIFY(ToolRunner::collect(missing).isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("tool did not start")));
    // Even with no process, lineStream returns a single empty string, the same ending as a normal
    // run.
    QCOMPARE(ToolRunner::lineStream(missing), QStringList{QString()});
}

void TestToolRunner::executeWaitsForTheEnd()
{
    const QString marker = m_dir.filePath(QStringLiteral("executed"));
    // The marker is written only after the sleep, so it exists on return only if execute waited
    // for the end.
    ToolRunner::execute(shell(QStringLiteral("sleep 0.2; echo x > '%1'").arg(marker)), 10000);
    QVERIFY(QFile::exists(marker));
}

void TestToolRunner::asyncHandsOverExitCodeAndOutput()
{
    AsyncToolProcess process;
    QSignalSpy finished(&process, &AsyncToolProcess::finished);
    process.start(shell(QStringLiteral("echo out; echo err >&2; exit 3")));
    QVERIFY(finished.wait(10000));
    // The first argument of finished is the exit code. output() holds both channels.
    QCOMPARE(finished.first().first().toInt(), 3);
    const QString out = process.output();
    QVERIFY(out.contains(QStringLiteral("out\n")) && out.contains(QStringLiteral("err\n")));

    AsyncToolProcess missing;
    QSignalSpy failed(&missing, &AsyncToolProcess::finished);
    missing.start(ToolCommand{m_dir.filePath(QStringLiteral("no-such-tool")), {}});
    // finished may already have come during start, before the spy could wait, so a count of one
    // counts as well. A tool that cannot start reports -1.
    QVERIFY(failed.count() == 1 || failed.wait(10000));
    QCOMPARE(failed.first().first().toInt(), -1);
}

void TestToolRunner::detachedRuns()
{
    const QString marker = m_dir.filePath(QStringLiteral("detached"));
    // detached does not wait for the process, so the marker is polled for.
    QVERIFY(ToolRunner::detached(shell(QStringLiteral("echo x > '%1'").arg(marker))));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
}

void TestToolRunner::childInheritsOnlyTheStandardChannels_data()
{
    QTest::addColumn<QString>("launch");
    QTest::addRow("waited run") << QStringLiteral("waited");
    QTest::addRow("asynchronous run") << QStringLiteral("async");
    QTest::addRow("phone command job") << QStringLiteral("job");
}

// adb forks its server off a client call and the server outlives us: what the
// client inherited, the server keeps (the web engine's sockets kept its helper
// processes, and the output pipe of whoever ran us, open for good).
void TestToolRunner::childInheritsOnlyTheStandardChannels()
{
    QFETCH(QString, launch);
    // Open here the way other libraries open theirs: without close-on-exec.
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    QVERIFY(file >= 0);
    // Closes the three descriptors on every way out, including a failed check that returns early.
    const auto closeAll = qScopeGuard([&] {
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(file);
    });
    QString script;
    // $$ is the pid of the shell, so /proc/$$/fd/N exists only if the child holds descriptor N.
    // Any inherited one adds a line before "end".
    for (const int fd : {ends[0], ends[1], file})
        script += QStringLiteral("[ -e /proc/$$/fd/%1 ] && echo inherited %1; ").arg(fd);
    script += QStringLiteral("echo end");
    const ToolCommand command = shell(script);

    QString out;
    if (launch == QLatin1String("waited")) {
        out = ToolRunner::collect(command, 10000);
    } else if (launch == QLatin1String("async")) {
        AsyncToolProcess process;
        QSignalSpy finished(&process, &AsyncToolProcess::finished);
        process.start(command);
        QVERIFY(finished.wait(10000));
        out = process.output();
    } else {
        PhoneCommandJob job;
        QSignalSpy finished(&job, &PhoneCommandJob::finished);
        job.start(command, 10000);
        QVERIFY(finished.wait(10000));
        // The job's finished carries the output as a list of strings, joined here.
        out = finished.first().first().toStringList().join(QString());
    }
    QCOMPARE(out, QStringLiteral("end\n"));
}

void TestToolRunner::splitLines_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("lines");
    // Empty input gives an empty list. Empty lines are dropped, a "\r" stays on its line, and a
    // last line without an ending is kept.
    QTest::addRow("empty") << QString() << QStringList{};
    QTest::addRow("empty pieces dropped") << QStringLiteral("\n\na\n\nb\n") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::addRow("carriage return stays") << QStringLiteral("a\r\nb\r\n") << QStringList{QStringLiteral("a\r"), QStringLiteral("b\r")};
    QTest::addRow("no final line end") << QStringLiteral("a\nb") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
}

void TestToolRunner::splitLines()
{
    QFETCH(QString, output);
    QFETCH(QStringList, lines);
    QCOMPARE(ToolRunner::splitLines(output), lines);
}

void TestToolRunner::splitFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    // Runs of blanks and tabs separate fields, leading and trailing ones give no empty field, a
    // trailing "\r" is removed, and a line of only blanks gives no fields.
    QTest::addRow("blanks and tabs")
        << QStringLiteral("  -rw-r--r--  1 system\tsystem   1234 ")
        << QStringList{QStringLiteral("-rw-r--r--"), QStringLiteral("1"), QStringLiteral("system"),
                       QStringLiteral("system"), QStringLiteral("1234")};
    QTest::addRow("carriage return removed") << QStringLiteral("a b\r") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::addRow("only blanks") << QStringLiteral(" \t ") << QStringList{};
}

void TestToolRunner::splitFields()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(ToolRunner::splitFields(line), fields);
}

LUMBRA_TEST_MAIN(TestToolRunner)
#include "tst_toolrunner.moc"
