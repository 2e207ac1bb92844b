// The tracking thread against a scripted adb server on a private port: an
// answer other than OKAY, messages arriving in pieces, a garbage length and a
// dropped connection. The real adb client still runs the server start loop
// against it.
#include "device/phone.h"
#include "support/logrecorder.h"
#include "support/statusspy.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <atomic>

using lumbra::test::LogRecorder;
using lumbra::test::emittedStatus;

namespace {

// Prefixes the payload with its length as four lowercase hex digits, padded with zeros:
// "host:kill" (9 bytes) becomes "0009host:kill", and a 26-byte payload gets "001a".
QByteArray framed(const QByteArray &payload)
{
    return QByteArray::number(payload.size(), 16).rightJustified(4, '0') + payload;
}

// Answers the few host requests the adb client and the tracking make. It runs
// in a thread of its own, because stopConnect blocks the test's thread while
// "kill-server" talks to it.
class ScriptedAdbServer : public QObject
{
    Q_OBJECT
public:
    // Set by the test's thread and read by serve on the server's thread, hence atomic; while false
    // every track request is answered with FAIL.
    std::atomic<bool> acceptTracking{false};
    // Counts every "host:track-devices" request, whether it is accepted or refused, so tests can
    // wait for a count above an earlier one.
    std::atomic<int> trackRequests{0};
    // True from the moment a track request is accepted until dropTracker.
    std::atomic<bool> tracking{false};

    // The object moves itself to its own thread before that thread starts, and the QTcpServer is
    // then built on that thread. The blocking invoke makes sure the listener exists and m_port is
    // set before the constructor returns. Port 0 lets the system choose a free port.
    ScriptedAdbServer()
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, [this] {
            m_server = new QTcpServer(this);
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            // One signal can stand for several waiting connections, so the loop takes all of them.
            // Each socket is a child of m_server.
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket *socket = m_server->nextPendingConnection())
                    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            });
        }, Qt::BlockingQueuedConnection);
    }
    // The server and its child sockets are deleted on their own thread while that thread still
    // runs; once quit has run, a blocking invoke would never be served.
    ~ScriptedAdbServer() override
    {
        QMetaObject::invokeMethod(this, [this] { delete m_server; m_server = nullptr; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Already set once the constructor returns, because the listener is created by a blocking
    // call.
    quint16 port() const { return m_port; }

    // Writes to the tracking connection, in pieces of `piece` bytes.
    void sendToTracker(const QByteArray &bytes, int piece)
    {
        // Runs on the server's thread and blocks the caller until every piece is written. Waiting
        // after each write pushes that piece out before the next is queued, so the reader can see
        // the message split up. With no accepted tracker nothing is sent.
        QMetaObject::invokeMethod(this, [=] {
            if (!m_tracker)
                return;
            for (int i = 0; i < bytes.size(); i += piece) {
                m_tracker->write(bytes.mid(i, piece));
                m_tracker->waitForBytesWritten(3000);
            }
        }, Qt::BlockingQueuedConnection);
    }
    void dropTracker()
    {
        // Closes the tracking connection from the server side and clears the flag at once, so a
        // test can wait for a new accepted request.
        QMetaObject::invokeMethod(this, [this] {
            if (m_tracker)
                m_tracker->disconnectFromHost();
            tracking = false;
        }, Qt::BlockingQueuedConnection);
    }

private:
    // Gathers bytes per socket until a whole request has arrived: four hex length digits, then the
    // service name. For example "000chost:version" carries a 12-byte service. Once a connection is
    // the tracker, it carries only server-to-client data, so anything more it receives is ignored.
    void serve(QTcpSocket *socket)
    {
        if (socket == m_tracker)
            return;
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (buffer.size() < 4)
            return;
        // Parsed as base 16; text that is not hex gives 0.
        const int length = buffer.left(4).toInt(nullptr, 16);
        if (buffer.size() < 4 + length)
            return;
        const QByteArray service = buffer.mid(4, length);
        // A request has been taken whole, so its partial buffer is dropped.
        m_buffers.remove(socket);
        if (service == "host:version") {
            socket->write("OKAY" + framed("0029"));
        } else if (service.startsWith("host:devices")) {
            // A prefix match, so any longer service that starts with host:devices gets the same
            // empty list.
            socket->write("OKAY" + framed(""));
        } else if (service == "host:kill") {
            socket->write("OKAY");
        } else if (service == "host:track-devices") {
            ++trackRequests;
            if (acceptTracking) {
                socket->write("OKAY");
                m_tracker = socket;
                tracking = true;
                // Returning here keeps the accepted tracking connection open. Every other branch
                // falls through and closes its connection after one answer.
                return;
            }
            // A refusal is FAIL followed by a framed reason text.
            socket->write("FAIL" + framed("not today"));
        } else {
            socket->write("FAIL" + framed("device not found"));
        }
        socket->disconnectFromHost();
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    // A QPointer, so it turns null if the socket is destroyed.
    QPointer<QTcpSocket> m_tracker;
    // Bytes of requests that have not fully arrived yet, keyed by connection.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

class TestPhoneTracking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answerOtherThanOkayGivesUnknownAndARestart();
    void messagesInPiecesAndAGarbageLength();
    void lostConnectionRestartsTheTracking();
    void stopEndsTheRetries();

private:
    // Built with the test object, so its port exists before initTestCase reads it.
    ScriptedAdbServer m_server;
};

void TestPhoneTracking::initTestCase()
{
    LogRecorder::install();
    QVERIFY(m_server.port() != 0);
    // Set before Phone is started, so the tracking and the adb client talk to the scripted server.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(m_server.port()));
}

void TestPhoneTracking::cleanupTestCase()
{
    // Also stops the tracking if a test failed before stopEndsTheRetries ran.
    Phone::instance().stopConnect();
    LogRecorder::uninstall();
}

// acceptTracking is still false here, so every track request is refused. At least two requests
// show that the tracking was restarted after a refusal.
void TestPhoneTracking::answerOtherThanOkayGivesUnknownAndARestart()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    phone.startConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m_server.trackRequests >= 2, 60000);
    QVERIFY(LogRecorder::count(QStringLiteral("Phone::slotConnectionChanged - UNKNOWN")) >= 1);
    QVERIFY(LogRecorder::count(QStringLiteral("restarting the device tracking")) >= 1);
    QVERIFY(LogRecorder::count(QStringLiteral("start adb List of devices attached")) >= 1);
    QCOMPARE(phone.status(), UNKNOWN);
    // UNKNOWN is never announced.
    QCOMPARE(changed.size(), 0);
}

void TestPhoneTracking::messagesInPiecesAndAGarbageLength()
{
    Phone &phone = Phone::instance();
    QSignalSpy changed(&phone, &Phone::signalConnectionChanged);
    // Phone is still running from the previous test, so its next restart is the one that gets
    // accepted.
    m_server.acceptTracking = true;
    QTRY_VERIFY_WITH_TIMEOUT(m_server.tracking, 60000);

    // The payload is 34 bytes, so the header is "0022". In 5-byte pieces the first piece is
    // "0022A" and the rest arrive in seven more writes. The second entry, with a host:port serial,
    // is expected to decide the state.
    m_server.sendToTracker(framed("AAAA\toffline\n10.1.2.3:5555\tdevice\n"), 5);
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, DEVICE), 60000);
    QCOMPARE(phone.serialNumber(), QStringLiteral("10.1.2.3:5555"));
    QCOMPARE(phone.isNetworkDevice(), 1);

    changed.clear();
    // Four bytes that are not hex where a length header should be.
    m_server.sendToTracker("zz!?", 4);
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, NO_DEVICE), 30000);
    QVERIFY(phone.serialNumber().isEmpty());
    QVERIFY(LogRecorder::count(QStringLiteral("length is no hexadecimal number")) >= 1);

    // Reading goes on after the garbage.
    changed.clear();
    // Payload of 23 bytes, header "0017". Pieces of 3 split the header itself, "001" then "7" plus
    // two payload bytes.
    m_server.sendToTracker(framed("10.1.2.3:5555\trecovery\n"), 3);
    QTRY_VERIFY_WITH_TIMEOUT(emittedStatus(changed, RECOVERY), 30000);
}

void TestPhoneTracking::lostConnectionRestartsTheTracking()
{
    // The counters are read first because the log and the request count build up over the whole
    // run.
    const int before = m_server.trackRequests;
    const int unknownBefore = LogRecorder::count(QStringLiteral("Phone::slotConnectionChanged - UNKNOWN"));
    QVERIFY(m_server.tracking);
    m_server.dropTracker();
    // Dropping the connection must bring the status back to UNKNOWN and log the lost connection.
    QTRY_VERIFY_WITH_TIMEOUT(LogRecorder::count(QStringLiteral("Phone::slotConnectionChanged - UNKNOWN")) > unknownBefore, 30000);
    QVERIFY(LogRecorder::count(QStringLiteral("connection to the adb server lost")) >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.trackRequests > before, 60000);
    QVERIFY(Phone::instance().isTracking());
}

void TestPhoneTracking::stopEndsTheRetries()
{
    // With refusals back on, nothing can become tracking again. stopConnect alone must end the
    // retry loop.
    m_server.acceptTracking = false;
    Phone &phone = Phone::instance();
    phone.stopConnect();
    QVERIFY(!phone.isTracking());
}

LUMBRA_TEST_MAIN(TestPhoneTracking)
#include "tst_phonetracking.moc"
