#pragma once
// The market web service simulator (sim/market.py) as a child process.
//
//   MarketSim market;                       // starts on a free port
//   QVERIFY(market.isRunning());
//   qputenv("LUMBRA_MARKET_URL", market.url().toUtf8());
//   market.configure({{"menu_bar", QJsonObject{...}}});
//   QJsonArray seen = market.requests();    // every request, in arrival order
//   QJsonArray errors = market.requests("/webservice/rest/1.0/error");
//   market.reset();
//
// Calls wait in a local event loop with a time limit. The destructor stops it.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

class MarketSim
{
public:
    explicit MarketSim(int timeoutMs = 15000);
    ~MarketSim();
    MarketSim(const MarketSim &) = delete;
    MarketSim &operator=(const MarketSim &) = delete;

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>/"
    QString url() const;

    // The recorded requests: {"method", "path" (with query), "headers" ([[name, value], ...]),
    // "body", "time" (seconds, monotonic), "seq"}. With pathPrefix, only those whose path starts with it.
    QJsonArray requests(const QString &pathPrefix = QString());
    bool reset();
    bool configure(const QJsonObject &settings);

    // The value of a header in one recorded request (case-insensitive name); null when absent.
    static QString header(const QJsonObject &request, const QString &name);

    // One HTTP request to the simulator; *status gets the HTTP status (0 when unreachable).
    QByteArray request(const QByteArray &method, const QString &pathAndQuery,
                       const QByteArray &body = QByteArray(), int *status = nullptr, int timeoutMs = 10000);

private:
    QProcess m_process;
    quint16 m_port = 0;
};
