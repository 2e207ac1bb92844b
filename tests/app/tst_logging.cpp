/*
 * Tests the logging helpers: logLine turns a message type and text into one line with a type
 * prefix, and logMessageHandler, once installed with qInstallMessageHandler, appends such lines to
 * the file at debugLogPath(). The cases check the prefixes, that lines from eight threads at once
 * arrive whole and in each thread's order, that writes append, and that a fatal message is written
 * before the process aborts. For the fatal case the test binary runs itself as a child, and main
 * chooses the child branch by an environment variable.
 */
#include "app/logging.h"
#include "support/testmain.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

class TestLogging : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("line");
        QTest::newRow("debug") << int(QtDebugMsg) << "Debug: text 中文";
        QTest::newRow("warning") << int(QtWarningMsg) << "Warning: text 中文";
        QTest::newRow("critical") << int(QtCriticalMsg) << "Critical: text 中文";
        QTest::newRow("fatal") << int(QtFatalMsg) << "Fatal: text 中文";
        // QtInfoMsg has no prefix, and logLine returns an empty string for it.
        QTest::newRow("info is not a known type") << int(QtInfoMsg) << "";
    }
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, line);
        QCOMPARE(logLine(QtMsgType(type), QStringLiteral("text 中文")), line);
    }

    void linesFromManyThreadsStayWhole()
    {
        // The log is deleted first so the file holds only this test's lines.
        QFile::remove(debugLogPath());
        qInstallMessageHandler(logMessageHandler);
        const int threads = 8;
        const int lines = 300;
        const QString filler(300, QLatin1Char('x'));
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers << QThread::create([t, lines, filler] {
                for (int i = 0; i < lines; ++i)
                    qDebug("T%d L%d %s 完", t, i, qPrintable(filler));
            });
            workers.last()->start();
        }
        for (QThread *w : workers) {
            QVERIFY(w->wait(60000));
            delete w;
        }
        // Removed only after every worker has been joined, so no thread is still logging.
        qInstallMessageHandler(nullptr);

        QFile file(debugLogPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QVERIFY(!text.contains(QLatin1Char('\r')));
        const QStringList all = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // 8 threads times 300 lines gives 2400 lines; more or fewer would mean lines were split or
        // lost.
        QCOMPARE(all.size(), threads * lines);
        const QRegularExpression whole(QStringLiteral("^Debug: T\\d+ L\\d+ x{300} 完$"));
        QList<int> next(threads, 0);
        for (const QString &line : all) {
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(80)));
            // Each thread's lines keep their order.
            const int t = line.section(QLatin1Char(' '), 1, 1).mid(1).toInt();
            QCOMPARE(line.section(QLatin1Char(' '), 2, 2), QStringLiteral("L%1").arg(next[t]++));
        }
    }

    void appendsToAnExistingLog()
    {
        QFile::remove(debugLogPath());
        qInstallMessageHandler(logMessageHandler);
        qWarning("one");
        qCritical("two");
        qInstallMessageHandler(nullptr);
        QFile file(debugLogPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Warning: one\nCritical: two\n"));
    }

    void fatalIsWrittenThenAborts()
    {
        QFile::remove(debugLogPath());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMBRA_LOGGING_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        // The child ends in qFatal, which aborts, so a normal exit would mean the fatal path did
        // not run.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QFile file(debugLogPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The fatal line is in the file, so it was written before the abort.
        QCOMPARE(file.readAll(), QByteArray("Debug: before\nFatal: the end\n"));
    }
};

int main(int argc, char *argv[])
{
    // The child branch never returns, because qFatal aborts the process.
    if (qEnvironmentVariableIsSet("LUMBRA_LOGGING_CHILD")) {
        // Keeps the parent's private home, so the log lands in the same file.
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(logMessageHandler);
        qDebug("before");
        qFatal("the end");
    }
    lumbra::test::isolateEnvironment();
    QApplication app(argc, argv);
    TestLogging tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_logging.moc"
