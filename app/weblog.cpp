#include "app/weblog.h"

#include "app/json.h"
#include "app/replylimit.h"
#include "app/market.h"
#include "platform/osname.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrl>
#include <QTimer>
#include <QVariantMap>
#include <QWaitCondition>

namespace {
constexpr int paceMs = 200;
constexpr int drainPaceMs = 50;
// One report may not hold the sender, nor the exit, for long.
constexpr int postLimitMs = 3000;
constexpr int drainLimitMs = 10000;

QWaitCondition &wakeUp()
{
    static QWaitCondition *condition = new QWaitCondition;
    return *condition;
}

QMutex phoneModelLock;
QString phoneModel;
bool phoneModelChanged = false;

void stopAtExit()
{
    WebLog::instance().stop();
}
} // namespace

WebLog::WebLog()
{
    // Sent from its own thread with its own manager; nothing here touches the caller's.
}

WebLog::~WebLog()
{
    stop();
}

WebLog &WebLog::instance()
{
    static WebLog *log = [] {
        auto *created = new WebLog;
        created->m_stop = false;
        // Lowest, not idle: on Linux the idle class can starve the sender, and the
        // exit that waits for it, for as long as the machine stays busy.
        created->start(QThread::LowestPriority);
        if (QCoreApplication::instance())
            qAddPostRoutine(stopAtExit);
        return created;
    }();
    return *log;
}

void WebLog::enqueue(const ErrorReport &report)
{
    if (report.stacktrace.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_queue.enqueue(report);
    wakeUp().wakeAll();
}

void WebLog::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        wakeUp().wakeAll();
    }
    if (isRunning() && QThread::currentThread() != this)
        wait();
}

bool WebLog::takeFirst(ErrorReport &report)
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.isEmpty())
        return false;
    report = m_queue.dequeue();
    return true;
}

QByteArray WebLog::body(const ErrorReport &report)
{
    QVariantMap map;
    map.insert(QStringLiteral("phone_model"), report.phone_model);
    map.insert(QStringLiteral("os_ver"), report.os_ver);
    map.insert(QStringLiteral("stacktrace"), report.stacktrace);
    return Json::serialize(map);
}

// The report goes out with exactly its three headers and no content type: the
// toolkit's access manager would label the body as a form, so plain HTTP is
// written by hand here (and the manager is used only for https).
static bool postPlain(const QNetworkRequest &request, const QByteArray &body)
{
    const QUrl url = request.url();
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port(80)));
    QDeadlineTimer deadline(postLimitMs);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    QByteArray head = "POST " + url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        head += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    head += " HTTP/1.1\r\nHost: " + host;
    if (url.port() > 0)
        head += ':' + QByteArray::number(url.port());
    head += "\r\n";
    for (const QByteArray &name : request.rawHeaderList())
        head += name + ": " + request.rawHeader(name) + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket.write(head + body);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    // The reply is not used; the end of its header tells that the report was
    // taken, whether or not the server closes the connection.
    QByteArray reply;
    while (!reply.contains("\r\n\r\n") && reply.size() < 64 * 1024 && socket.state() == QAbstractSocket::ConnectedState
           && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        reply += socket.read(64 * 1024);
    }
    return reply.startsWith("HTTP/");
}

void WebLog::post(QNetworkAccessManager &manager, const QNetworkRequest &request, const ErrorReport &report)
{
    if (request.url().scheme() == QLatin1String("http")) {
        postPlain(request, body(report));
        return;
    }
    QNetworkReply *reply = manager.post(request, body(report));
    // The answer is not used: none of it is kept beyond a small one.
    limitReply(reply, 64 * 1024);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(postLimitMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished())
        reply->abort();
    delete reply;
}

void WebLog::run()
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(marketUrl(QStringLiteral("webservice/rest/1.0/error"))));
    request.setRawHeader("vc", "1010");
    request.setRawHeader("x-client-type", "QMX_PC");
    request.setRawHeader("cid", "pc-1");

    QElapsedTimer sincePost;
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            while (!m_stop && m_queue.isEmpty())
                wakeUp().wait(&m_mutex);
            // Pace: at most one report every paceMs, however fast they are queued.
            while (!m_stop && sincePost.isValid() && sincePost.elapsed() < paceMs)
                wakeUp().wait(&m_mutex, QDeadlineTimer(paceMs - sincePost.elapsed()));
            if (m_stop)
                break;
        }
        ErrorReport report;
        if (!takeFirst(report))
            continue;
        sincePost.start();
        post(manager, request, report);
    }

    // What is still queued at exit leaves faster, within a bounded time.
    QDeadlineTimer deadline(drainLimitMs);
    ErrorReport report;
    while (!deadline.hasExpired() && takeFirst(report)) {
        post(manager, request, report);
        QThread::msleep(drainPaceMs);
    }
}

void reportError(const QString &text)
{
    QString model;
    {
        QMutexLocker lock(&phoneModelLock);
        model = phoneModel;
    }
    reportError(model, osName(), text);
}

void reportError(const QString &model, const QString &os, const QString &text)
{
    WebLog &log = WebLog::instance();
    if (text.isEmpty())
        return;
    log.enqueue(ErrorReport{model, os.isEmpty() ? osName() : os, text});
}

void setPhoneModel(const QString &model)
{
    QMutexLocker lock(&phoneModelLock);
    phoneModelChanged = !phoneModel.isEmpty() && model != phoneModel;
    phoneModel = model;
}

bool isPhoneModelChanged()
{
    QMutexLocker lock(&phoneModelLock);
    return phoneModelChanged;
}

QString osName()
{
    static const QString name = OsName::current();
    return name;
}
