// Answers from the market are bounded while they are read: a longer one is
// abandoned, not read whole; the main window's menu configuration is one.
#include "support/testmain.h"

#include "app/replylimit.h"
#include "app/settings.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/testpeers.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {

// A loopback server with one answer: a head, then the body in 64 KB pieces up
// to total bytes, written as fast as the client takes them.
class StreamServer : public QObject
{
public:
    // The server listens on a port the system picks. m_started makes sure the head goes out only
    // once, as soon as the request's blank line has arrived.
    StreamServer(QByteArray head, qint64 total) : m_head(std::move(head)), m_total(total)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_request += socket->readAll();
                if (!m_started && m_request.contains("\r\n\r\n")) {
                    m_started = true;
                    socket->write(m_head);
                    more(socket);
                }
            });
            // Each drain of the socket calls more(), so the body keeps flowing exactly as fast as
            // the client reads it.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
            // The flag is also set by the server's own disconnect after a full body, so the test
            // checks sent() as well.
            connect(socket, &QTcpSocket::disconnected, socket, [this] { m_closed = true; });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(m_server.serverPort()); }
    qint64 sent() const { return m_sent; }
    bool closedByClient() const { return m_closed; }

private:
    // Writing stops once about 256 KB is queued, so 32 MB is never buffered at once. The last
    // piece is trimmed: a total of 65536 is one 64 KB piece.
    void more(QTcpSocket *socket)
    {
        while (m_sent < m_total && socket->bytesToWrite() < 256 * 1024
               && socket->state() == QAbstractSocket::ConnectedState) {
            const qint64 piece = qMin<qint64>(64 * 1024, m_total - m_sent);
            socket->write(QByteArray(piece, ' '));
            m_sent += piece;
        }
        // The server hangs up only after every byte is written and drained.
        if (m_sent >= m_total && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_head;
    QByteArray m_request;
    qint64 m_total;
    qint64 m_sent = 0;
    bool m_started = false;
    bool m_closed = false;
};

constexpr qint64 megabyte = 1024 * 1024;

} // namespace

class TestReplyLimit : public QObject
{
    Q_OBJECT
private slots:
    void abandonedPastTheLimit_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("over");
        // The announced length, 33554432 bytes, is the 32 megabytes the server then sends.
        QTest::newRow("length announced over the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n") << 32 * megabyte << true;
        QTest::newRow("no length, a stream that goes on")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << 32 * megabyte << true;
        // A body of exactly 64 KB, equal to the limit, is read whole.
        QTest::newRow("within the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n") << 64 * 1024LL << false;
    }
    void abandonedPastTheLimit()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, total);
        QFETCH(bool, over);
        StreamServer server(head, total);
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server.url())));
        // The limit is set right after get, before any of the answer is read.
        limitReply(reply, 64 * 1024);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(replyOverLimit(reply), over);
        if (over) {
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            // The client hung up long before the end.
            QTRY_VERIFY(server.closedByClient());
            // Fewer bytes sent than the total shows the read was cut off, not finished and then
            // thrown away.
            QVERIFY2(server.sent() < total, qPrintable(QString::number(server.sent())));
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll().size(), total);
        }
        delete reply;
    }

    // A menu configuration padded past its limit is not read whole and
    // changes nothing, however valid its start.
    void menuBarAnswerOverTheLimit()
    {
        TestPeers peers;
        QVERIFY2(peers.start(TestPeers::Options::withMarket()), qPrintable(peers.error()));
        MarketSim &market = *peers.market();
        // Recommendations and update checks are turned off, and a quit the window asks for does
        // nothing.
        Settings::instance()->recommend = false;
        Settings::instance()->update_check = false;
        MainWindowHooks::instance().quitApplication = [](int) {};
        // The start is valid JSON and trailing spaces keep it valid, so only the size can turn it
        // away.
        const QByteArray config = R"({"recommendations":[{"item_name":"game_recommended"}]})";
        QVERIFY(market.configure(
            {{QStringLiteral("replies"),
              QJsonObject{{QStringLiteral("GET /webservice/rest/1.0/market/recommendations/PC_CLIENT_MENU_BAR"),
                           QJsonObject{{QStringLiteral("body"),
                                        QString::fromUtf8(config + QByteArray(2 * megabyte, ' '))}}}}}}));
        lumbra::test::LogRecorder::install();
        {
            MainWindow w;
            const QString abandoned = QStringLiteral("menu configuration answer longer");
            // The test waits for either outcome, so a wrong tab count fails at once instead of
            // timing out. The checks then require six tabs and the log line.
            QTRY_VERIFY_WITH_TIMEOUT(lumbra::test::LogRecorder::contains(abandoned) || w.tabWidget()->count() != 6,
                                     20000);
            QCOMPARE(w.tabWidget()->count(), 6);
            QVERIFY(lumbra::test::LogRecorder::contains(abandoned));
        }
        lumbra::test::LogRecorder::uninstall();
    }
};

LUMBRA_TEST_MAIN(TestReplyLimit)
#include "tst_replylimit.moc"
