/*
 * Runs the market simulator script as a child process and talks to it over HTTP on loopback. The
 * constructor reads the port from the simulator's first line. Every other call goes through
 * request, which blocks in a local event loop, and the __sim/ paths fetch the request log or post
 * a reset or new settings.
 */
#include "support/marketsim.h"
#include "support/simprocess.h"

#include <QBuffer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

MarketSim::MarketSim(int timeoutMs)
{
    const QByteArray line = lumbra::test::startSimulator(
        m_process, QStringLiteral("market.py"), {QStringLiteral("--port"), QStringLiteral("0")}, timeoutMs);
    // Example: the line "PORT 8123" gives port 8123. Any other line leaves m_port 0, which makes
    // request return at once.
    if (line.startsWith("PORT "))
        m_port = quint16(line.mid(5).toUInt());
    if (m_port == 0)
        qWarning("market simulator did not start: %s", line.constData());
}

MarketSim::~MarketSim()
{
    lumbra::test::endProcess(m_process, 5000);
}

QString MarketSim::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

QByteArray MarketSim::request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                              int *status, int timeoutMs)
{
    if (status)
        *status = 0;
    if (m_port == 0)
        return QByteArray();
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url() + pathAndQuery.mid(pathAndQuery.startsWith(QLatin1Char('/')) ? 1 : 0)));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QBuffer *buffer = new QBuffer;
    buffer->setData(body);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, buffer);
    // Parenting the body buffer to the reply means it is deleted together with the reply below.
    buffer->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The isFinished check covers a reply that ended before the loop could run. Otherwise the
    // timer ends the loop at timeoutMs, and an unfinished reply is aborted, leaving status 0 and
    // an empty result.
    if (!reply->isFinished())
        loop.exec();
    QByteArray data;
    if (reply->isFinished()) {
        data = reply->readAll();
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    } else {
        reply->abort();
    }
    delete reply;
    return data;
}

QJsonArray MarketSim::requests(const QString &pathPrefix)
{
    int status = 0;
    // The whole log is fetched and then filtered here. The recorded path includes the query
    // string, so a prefix can match on it too.
    const QJsonArray all = QJsonDocument::fromJson(request("GET", QStringLiteral("__sim/requests"), {}, &status)).array();
    if (pathPrefix.isEmpty())
        return all;
    QJsonArray selected;
    for (const QJsonValue &entry : all) {
        if (entry.toObject().value(QStringLiteral("path")).toString().startsWith(pathPrefix))
            selected.append(entry);
    }
    return selected;
}

bool MarketSim::reset()
{
    int status = 0;
    request("POST", QStringLiteral("__sim/reset"), "{}", &status);
    return status == 200;
}

bool MarketSim::configure(const QJsonObject &settings)
{
    int status = 0;
    request("POST", QStringLiteral("__sim/config"), QJsonDocument(settings).toJson(QJsonDocument::Compact), &status);
    return status == 200;
}

// Returns the value of the first pair whose name matches.
QString MarketSim::header(const QJsonObject &request, const QString &name)
{
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray kv = pair.toArray();
        if (kv.size() == 2 && kv.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return kv.at(1).toString();
    }
    return QString();
}
