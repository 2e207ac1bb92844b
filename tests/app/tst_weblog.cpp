/*
 * Tests the error-report sender: the JSON body it builds, the POST it makes to a simulated market
 * service, the pacing between reports, phone-model change tracking, and how a process that exits
 * right after queuing reports behaves. The market simulator is started once for the whole run, and
 * init clears its request log before each test. The exit tests rerun this same executable with
 * childVariable set. In that case main branches into runChild, which queues the requested number
 * of reports and returns at once.
 */
#include "app/weblog.h"
#include "platform/osname.h"
#include "support/marketsim.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>

namespace {
// When this variable is present, main runs runChild instead of the tests; its integer value is how
// many reports the child queues.
const char *const childVariable = "LUMBRA_WEBLOG_CHILD";
const QString errorPath = QStringLiteral("/webservice/rest/1.0/error");

// Returns the "body" string of each recorded request, in arrival order, so it can be compared with
// bodyOf output.
QStringList stacktraces(const QJsonArray &requests)
{
    QStringList texts;
    for (const QJsonValue &r : requests)
        texts << r.toObject().value(QStringLiteral("body")).toString();
    return texts;
}

// Time differences between consecutive recorded requests, so n requests give n-1 gaps and fewer
// than two give none; times 1.0, 1.25, 1.5 give 0.25 and 0.25.
QList<double> gaps(const QJsonArray &requests)
{
    QList<double> result;
    for (int i = 1; i < requests.size(); ++i)
        result << requests.at(i).toObject().value(QStringLiteral("time")).toDouble()
                - requests.at(i - 1).toObject().value(QStringLiteral("time")).toDouble();
    return result;
}

// Builds the expected body through WebLog::body itself, so tests compare against the sender's own
// encoding rather than hand-written JSON.
QByteArray bodyOf(const QString &model, const QString &os, const QString &text)
{
    return WebLog::body(ErrorReport{model, os, text});
}
} // namespace

class TestWebLog : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    MarketSim *m_market = nullptr;

private slots:
    void initTestCase()
    {
        // Only the market simulator is needed; if it fails to start, the peers' error text is
        // shown and the whole run stops.
        QVERIFY2(m_peers.start(TestPeers::Options::marketOnly()), qPrintable(m_peers.error()));
        m_market = m_peers.market();
    }
    void cleanupTestCase() { m_peers.stop(); }
    // Resetting before every test means each test counts only the requests its own reports caused.
    void init() { QVERIFY(m_market->reset()); }

    void bodyHasSortedKeys()
    {
        // Keys must come out in alphabetical order with this exact spacing, not in the order of
        // ErrorReport's fields.
        QCOMPARE(bodyOf(QStringLiteral("MI 2"), QStringLiteral("debian12_x64"), QStringLiteral("not found sdcard")),
                 QByteArray("{ \"os_ver\" : \"debian12_x64\", \"phone_model\" : \"MI 2\", \"stacktrace\" : \"not found sdcard\" }"));
    }

    void emptyTextOnlyStartsTheSender()
    {
        // An empty text sends nothing but still has to leave the sender running.
        reportError(QString());
        QVERIFY(WebLog::instance().isRunning());
        reportError(QStringLiteral("M1"), QStringLiteral("os"), QString());
        reportError(QStringLiteral("M1"), QStringLiteral("os"), QStringLiteral("after the empty ones"));
        // Only the third, non-empty report may reach the service, so exactly one request is
        // expected.
        QTRY_COMPARE_WITH_TIMEOUT(m_market->requests(errorPath).size(), 1, 10000);
        QCOMPARE(stacktraces(m_market->requests(errorPath)).first(),
                 QString::fromUtf8(bodyOf(QStringLiteral("M1"), QStringLiteral("os"), QStringLiteral("after the empty ones"))));
    }

    void reportCarriesHeadersAndBody()
    {
        // Non-ASCII model and path text checks that the body survives the trip as UTF-8.
        setPhoneModel(QStringLiteral("星辰 X9"));
        reportError(QStringLiteral("parser apk error:/tmp/游戏.apk"));
        QTRY_COMPARE_WITH_TIMEOUT(m_market->requests(errorPath).size(), 1, 10000);
        const QJsonObject request = m_market->requests(errorPath).first().toObject();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(request.value(QStringLiteral("path")).toString(), errorPath);
        QCOMPARE(MarketSim::header(request, QStringLiteral("vc")), QStringLiteral("1010"));
        QCOMPARE(MarketSim::header(request, QStringLiteral("x-client-type")), QStringLiteral("QMX_PC"));
        QCOMPARE(MarketSim::header(request, QStringLiteral("cid")), QStringLiteral("pc-1"));
        // The request must carry no Content-Type header at all.
        QVERIFY(MarketSim::header(request, QStringLiteral("Content-Type")).isNull());
        QCOMPARE(request.value(QStringLiteral("body")).toString(),
                 QString::fromUtf8(bodyOf(QStringLiteral("星辰 X9"), OsName::current(),
                                          QStringLiteral("parser apk error:/tmp/游戏.apk"))));
        // The phone model is shared state, so it is cleared for the tests that follow.
        setPhoneModel(QString());
    }

    void reportsArePacedInOrder()
    {
        const QStringList texts{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        for (const QString &text : texts)
            reportError(QStringLiteral("m"), QStringLiteral("o"), text);
        // Waits up to 10 s for all three reports; the order checked below must match the order of
        // the calls.
        QTRY_COMPARE_WITH_TIMEOUT(m_market->requests(errorPath).size(), 3, 10000);
        const QJsonArray sent = m_market->requests(errorPath);
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(stacktraces(sent).at(i), QString::fromUtf8(bodyOf(QStringLiteral("m"), QStringLiteral("o"), texts.at(i))));
        // The sender waits 200 ms between reports; arrival times at the
        // simulator carry scheduling jitter on a loaded machine, so the bound
        // only has to tell paced from back-to-back sends.
        for (double gap : gaps(sent))
            QVERIFY2(gap >= 0.12, qPrintable(QStringLiteral("reports %1 s apart").arg(gap)));
    }

    void phoneModelChange_data()
    {
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<bool>("changed");
        // Each row sets the models in turn from an empty one. The flag reflects only the last
        // call: empty to A is false, A to B is true, B to B is false.
        QTest::newRow("first model") << QStringList{QString(), QStringLiteral("A")} << false;
        QTest::newRow("another model") << QStringList{QString(), QStringLiteral("A"), QStringLiteral("B")} << true;
        QTest::newRow("same model again") << QStringList{QString(), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("B")} << false;
    }
    void phoneModelChange()
    {
        QFETCH(QStringList, models);
        QFETCH(bool, changed);
        for (const QString &model : models)
            setPhoneModel(model);
        QCOMPARE(isPhoneModelChanged(), changed);
        // Clears the model so the next row starts from empty again.
        setPhoneModel(QString());
    }

    void queuedReportsAreSentBeforeExit()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child queues six reports, and LUMBRA_MARKET_URL points it at the running simulator.
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("6"));
        env.insert(QStringLiteral("LUMBRA_MARKET_URL"), m_market->url());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // Everything arrived before the child ended, in order, paced.
        const QJsonArray sent = m_market->requests(errorPath);
        // All six must already be recorded once the child has ended, because nothing else can send
        // them afterwards.
        QCOMPARE(sent.size(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(stacktraces(sent).at(i),
                     QString::fromUtf8(bodyOf(QStringLiteral("child"), QStringLiteral("os"), QStringLiteral("report %1").arg(i))));
        // Paced on average: on a loaded machine one report can reach the
        // service late and the next on time, so a single gap says little.
        double span = 0;
        for (double gap : gaps(sent))
            span += gap;
        // The five gaps must sum to at least 0.15 s, an average of 30 ms, which is far below the
        // 200 ms pacing but above back-to-back sending.
        QVERIFY2(span >= 0.03 * 5, qPrintable(QStringLiteral("six reports within %1 s").arg(span)));
    }

    void silentServiceDoesNotHoldTheExit()
    {
        // A service that takes connections and never answers.
        QTcpServer silent;
        // Port 0 lets the system choose a free port, which is then passed to the child.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Fifty reports that can never be answered; the child must still exit normally within 60
        // s.
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("50"));
        env.insert(QStringLiteral("LUMBRA_MARKET_URL"), QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
        child.setProcessEnvironment(env);
        QSignalSpy finished(&child, &QProcess::finished);
        child.start(QCoreApplication::applicationFilePath(), {});
        // The spy's wait runs an event loop while it waits, unlike a blocking wait.
        QVERIFY(finished.wait(60000));
        QCOMPARE(child.exitCode(), 0);
    }
};

// The child queues reports and leaves main at once; the sender must drain them.
static int runChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // An unset or non-numeric value reads as 0, which queues nothing.
    const int count = qEnvironmentVariableIntValue(childVariable);
    for (int i = 0; i < count; ++i)
        reportError(QStringLiteral("child"), QStringLiteral("os"), QStringLiteral("report %1").arg(i));
    // Returning destroys the application right after queuing, so delivery has to happen during
    // shutdown.
    return 0;
}

int main(int argc, char *argv[])
{
    // Called before the branch, so the parent and the child run in the same isolated environment.
    lumbra::test::isolateEnvironment();
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    // Only the test run creates a full QApplication; the child needs just a core application.
    QApplication app(argc, argv);
    TestWebLog tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_weblog.moc"
