// Writes into a service against another program on the adb server's port
// that misbehaves: it closes midway, stops reading, or reads everything. The
// write runs on a worker thread, as installs do; this thread plays the peer.
#include "device/adbsocket.h"
#include "device/phonehandle.h"
#include "support/testmain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <sys/socket.h>

namespace {

// Answers the two requests that open a service, then behaves as told.
class Peer : public QObject
{
public:
    enum class Kind { ReadsAll, ClosesMidway, SaysGoodbyeThenCloses, StopsReading };

    explicit Peer(Kind kind)
        : m_kind(kind)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket.reset(m_server.nextPendingConnection());
            if (m_kind == Kind::StopsReading)
                m_socket->setReadBufferSize(64 * 1024);
            connect(m_socket.get(), &QTcpSocket::readyRead, this, [this] { take(); });
            take();
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    qint64 received() const { return m_received; }
    QByteArray hash() const { return m_hash.result(); }

private:
    void take()
    {
        while (m_requests < 2) {
            if (m_socket->bytesAvailable() < 4)
                return;
            const qint64 length = m_socket->peek(4).toLongLong(nullptr, 16);
            if (m_socket->bytesAvailable() < 4 + length)
                return;
            m_socket->read(4 + length);
            m_socket->write("OKAY");
            ++m_requests;
        }
        if (m_kind == Kind::StopsReading)
            return;
        const QByteArray data = m_socket->readAll();
        m_received += data.size();
        m_hash.addData(data);
        if (m_kind == Kind::ClosesMidway && m_received >= 64 * 1024)
            m_socket->abort();
        // Its end first, then the connection: the writer's next send meets a
        // socket closed both ways (a broken pipe, not a reset).
        if (m_kind == Kind::SaysGoodbyeThenCloses && m_received >= 64 * 1024 && !m_saidGoodbye) {
            m_saidGoodbye = true;
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        }
        if (m_kind == Kind::SaysGoodbyeThenCloses && m_received >= 1024 * 1024)
            m_socket->abort();
    }

    Kind m_kind;
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_socket;
    int m_requests = 0;
    bool m_saidGoodbye = false;
    qint64 m_received = 0;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u) >> 24);
    return bytes;
}

} // namespace

class TestAdbSocket : public QObject
{
    Q_OBJECT

private slots:
    void writeAgainstPeer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("stopAfterMs");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("error");
        const int all = int(Peer::Kind::ReadsAll);
        QTest::newRow("nothing") << all << qint64(0) << -1 << true << QString();
        QTest::newRow("one byte") << all << qint64(1) << -1 << true << QString();
        QTest::newRow("uneven size") << all << qint64(3 * 65536 + 17) << -1 << true << QString();
        QTest::newRow("large") << all << qint64(48 * 1024 * 1024) << -1 << true << QString();
        // Sending to a socket the peer closed is an error the write reports
        // at once: no spinning until the stall time, no signal to the process.
        QTest::newRow("closes midway") << int(Peer::Kind::ClosesMidway) << qint64(48 * 1024 * 1024) << -1 << false
                                       << QStringLiteral("write failed");
        QTest::newRow("says goodbye, then closes") << int(Peer::Kind::SaysGoodbyeThenCloses) << qint64(48 * 1024 * 1024)
                                                   << -1 << false << QStringLiteral("write failed");
        QTest::newRow("stops reading") << int(Peer::Kind::StopsReading) << qint64(48 * 1024 * 1024) << -1 << false
                                       << QStringLiteral("took no data for 1 s");
        QTest::newRow("stopped while full") << int(Peer::Kind::StopsReading) << qint64(48 * 1024 * 1024) << 300 << false
                                            << QStringLiteral("stopped");
    }

    void writeAgainstPeer()
    {
        QFETCH(int, kind);
        QFETCH(qint64, size);
        QFETCH(int, stopAfterMs);
        QFETCH(bool, written);
        QFETCH(QString, error);
        Peer peer{Peer::Kind(kind)};
        QVERIFY(peer.port() != 0);
        qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(peer.port()));
        const QByteArray bytes = pattern(size);
        const int stallMs = stopAfterMs >= 0 ? 30000 : 1000;

        std::atomic<bool> stop{false};
        bool opened = false;
        bool result = false;
        bool stopped = false;
        QString text;
        QElapsedTimer writing;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            AdbSocket socket;
            socket.setStopCheck([&] { return stop.load(); });
            opened = socket.open(PhoneHandle{QStringLiteral("fake-serial"), QString()}, "exec:cat");
            if (opened) {
                writing.start();
                result = socket.write(bytes.constData(), bytes.size(), stallMs) && socket.flush(stallMs);
            }
            stopped = socket.wasStopped();
            text = socket.error();
        }));
        QSignalSpy finished(worker.get(), &QThread::finished);
        QTimer stopper;
        stopper.setSingleShot(true);
        connect(&stopper, &QTimer::timeout, this, [&] { stop = true; });
        if (stopAfterMs >= 0)
            stopper.start(stopAfterMs);
        worker->start();
        // This thread's loop plays the peer meanwhile.
        const bool ended = finished.wait(60000);
        // A write still waiting gives up, so that nothing it uses is gone first.
        stop = true;
        worker->wait();
        qunsetenv("ANDROID_ADB_SERVER_PORT");
        QVERIFY(ended);
        QVERIFY2(opened, qPrintable(text));
        QCOMPARE(result, written);
        if (written) {
            // The peer sees every byte, in order.
            QTRY_COMPARE(peer.received(), size);
            QCOMPARE(peer.hash(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            return;
        }
        QVERIFY2(text.contains(error), qPrintable(text));
        QCOMPARE(stopped, stopAfterMs >= 0);
        // A stop ends the wait for room within a few slices; a stall within
        // its own time and a slice.
        QVERIFY2(writing.elapsed() < (stopAfterMs >= 0 ? stopAfterMs + 1000 : stallMs + 2000),
                 qPrintable(QString::number(writing.elapsed())));
    }
};

LUMBRA_TEST_MAIN(TestAdbSocket)
#include "tst_adbsocket.moc"
