/*
 * Runs the simulated phone script as a child process attached to the test's adb server, and drives
 * it through a separate HTTP control port. The constructor learns both ports from the script's
 * first line. Every other call goes through request, a raw HTTP/1.0 exchange that reads until the
 * phone closes the connection. post adds JSON encoding and a warning on non-200 answers, and
 * services and shellCommands are derived from received, the phone's log of what it got. Attachment
 * is checked on the adb side instead, through AdbServer::deviceState for the serial.
 */
#include "simphone.h"

#include "adbserver.h"
#include "app/paths.h"
#include "device/toolcommands.h"
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

SimPhone::SimPhone(const QStringList &extraArguments, int timeoutMs)
    : m_adbPort(adbServerPort())
{
    // The phone gets the adb server port and the aapt path ahead of any caller arguments, such as
    // those from profileArguments.
    const QString line = QString::fromUtf8(lumbra::test::startSimulator(
        m_process, QStringLiteral("phone.py"),
        QStringList{QStringLiteral("--adb-port"), QString::number(m_adbPort), QStringLiteral("--aapt"),
                    toolPath(QStringLiteral("aapt"))} + extraArguments,
        timeoutMs));
    // The first line must read like "PORT 5555 CONTROL 8124": the first number is the port in the
    // serial, the second the control port.
    static const QRegularExpression form(QStringLiteral("^PORT (\\d+) CONTROL (\\d+)$"));
    const QRegularExpressionMatch match = form.match(line);
    // A phone that reports no ports is killed at once, and m_port and m_controlPort are left
    // unset.
    if (!match.hasMatch()) {
        qWarning() << "simulated phone gave no ports, first line:" << line;
        m_process.kill();
        m_process.waitForFinished(2000);
        return;
    }
    m_port = match.captured(1).toUShort();
    m_controlPort = match.captured(2).toUShort();
}

QStringList SimPhone::profiles()
{
    return {QStringLiteral("classic"), QStringLiteral("modern")};
}

QStringList SimPhone::profileArguments(const QString &profile)
{
    return {QStringLiteral("--profile"), profile};
}

SimPhone::~SimPhone()
{
    // The phone is unplugged through its control port before its process is ended.
    if (isRunning())
        request("POST", QStringLiteral("/unplug"), QByteArray(), nullptr, 3000);
    lumbra::test::endProcess(m_process, 3000);
}

QString SimPhone::serial() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

// qWaitFor keeps processing events between polls, and each poll is a fresh host:devices query.
bool SimPhone::waitAttached(int timeoutMs, const QString &state) const
{
    return QTest::qWaitFor([&] { return AdbServer::deviceState(m_adbPort, serial()) == state; }, timeoutMs);
}

bool SimPhone::waitDetached(int timeoutMs) const
{
    return QTest::qWaitFor([&] { return AdbServer::deviceState(m_adbPort, serial()).isEmpty(); }, timeoutMs);
}

QByteArray SimPhone::request(const QByteArray &method, const QString &pathAndQuery,
                             const QByteArray &body, int *status, int timeoutMs)
{
    if (status)
        *status = 0;
    // One deadline covers the whole exchange. Connecting may use up to timeoutMs, and reading gets
    // whatever time is left.
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_controlPort);
    if (!socket.waitForConnected(timeoutMs)) {
        qWarning() << "simulated phone control port unreachable:" << socket.errorString();
        return QByteArray();
    }
    // The request is HTTP/1.0 with a Content-Length, so the phone knows where the body ends. A
    // closed connection is what ends the read loop below.
    QByteArray head = method + ' ' + pathAndQuery.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket.write(head + body);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Passing at least 1 ms means waitForReadyRead is never handed zero or a negative time.
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            reply += socket.readAll();
    }
    // Collects any bytes that arrived together with the close.
    reply += socket.readAll();
    if (socket.state() == QAbstractSocket::ConnectedState)
        qWarning() << "simulated phone control request timed out:" << method << pathAndQuery;
    const int split = reply.indexOf("\r\n\r\n");
    if (split < 0)
        return QByteArray();
    // Example: "HTTP/1.0 404 Not Found" splits into HTTP/1.0, 404 and so on, so status becomes
    // 404. A reply with no blank line after its headers has already returned with status 0.
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    if (status && statusLine.size() >= 2)
        *status = statusLine[1].toInt();
    return reply.mid(split + 4);
}

QJsonObject SimPhone::post(const QString &path, const QJsonObject &body)
{
    int status = 0;
    // A non-200 answer is still parsed, and a body that is not a JSON object gives an empty
    // object.
    const QByteArray reply = request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
    if (status != 200)
        qWarning() << "simulated phone" << path << "answered" << status << reply;
    return QJsonDocument::fromJson(reply).object();
}

QJsonObject SimPhone::state()
{
    return QJsonDocument::fromJson(request("GET", QStringLiteral("/state"))).object();
}

QJsonObject SimPhone::config(const QJsonObject &settings)
{
    return post(QStringLiteral("/config"), settings);
}

// Sends a one-element apps list and returns the apps array from the answer.
QJsonArray SimPhone::addApp(const QString &hostApkPath, const QString &location)
{
    const QJsonObject app{{QStringLiteral("path"), hostApkPath}, {QStringLiteral("location"), location}};
    return post(QStringLiteral("/apps"), {{QStringLiteral("apps"), QJsonArray{app}}})
        .value(QStringLiteral("apps")).toArray();
}

bool SimPhone::unplug()
{
    return post(QStringLiteral("/unplug"), {}).value(QStringLiteral("ok")).toBool();
}

bool SimPhone::replug()
{
    return post(QStringLiteral("/replug"), {}).value(QStringLiteral("ok")).toBool();
}

QJsonArray SimPhone::received()
{
    return QJsonDocument::fromJson(request("GET", QStringLiteral("/received"))).array();
}

// True when any received entry has type fault.
bool SimPhone::faultStruck()
{
    for (const QJsonValue &entry : received()) {
        if (entry.toObject().value(QStringLiteral("type")).toString() == QLatin1String("fault"))
            return true;
    }
    return false;
}

QStringList SimPhone::services()
{
    QStringList out;
    for (const QJsonValue &entry : received()) {
        const QJsonObject o = entry.toObject();
        if (o.value(QStringLiteral("type")).toString() == QLatin1String("open"))
            out << o.value(QStringLiteral("service")).toString();
    }
    return out;
}

// Example: "shell:ls -l" yields "ls -l".
QStringList SimPhone::shellCommands()
{
    QStringList out;
    for (const QString &service : services()) {
        if (service.startsWith(QLatin1String("shell:")))
            out << service.mid(6);
        // shell_v2 services carry options before the command: "shell,v2,raw:ls".
        else if (service.startsWith(QLatin1String("shell,")))
            out << service.mid(service.indexOf(QLatin1Char(':')) + 1);
    }
    return out;
}

bool SimPhone::resetLog()
{
    return post(QStringLiteral("/reset-log"), {}).value(QStringLiteral("ok")).toBool();
}

QByteArray SimPhone::file(const QString &path)
{
    int status = 0;
    QByteArray content = request("GET", QStringLiteral("/fs?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)),
                                 QByteArray(), &status);
    if (status != 200)
        return QByteArray();
    // A null body becomes an empty non-null array. An empty file on the phone therefore stays
    // distinguishable from a failed request, which returns null.
    if (content.isNull())
        content = QByteArray("");
    return content;
}

QJsonObject SimPhone::filesUnder(const QString &folder)
{
    int status = 0;
    const QByteArray content = request("GET", QStringLiteral("/ls?path=") + QString::fromLatin1(QUrl::toPercentEncoding(folder)),
                                       QByteArray(), &status);
    return status == 200 ? QJsonDocument::fromJson(content).object().value(QStringLiteral("files")).toObject()
                         : QJsonObject();
}

bool SimPhone::putFile(const QString &path, const QByteArray &content, int mode)
{
    int status = 0;
    // The path is percent-encoded so that characters such as & or space keep the query intact. The
    // mode goes in octal, so 0644 is sent as 644.
    request("POST", QStringLiteral("/fs?path=%1&mode=%2")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(path)), QString::number(mode, 8)),
            content, &status);
    return status == 200;
}

bool SimPhone::uninstall(const QString &package)
{
    return post(QStringLiteral("/uninstall"), {{QStringLiteral("package"), package}}).value(QStringLiteral("ok")).toBool();
}

bool SimPhone::removeFiles(const QString &path)
{
    int status = 0;
    const QByteArray reply = request("POST", QStringLiteral("/fs-remove?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)),
                                     QByteArray(), &status);
    // Success needs both a 200 status and ok true in the reply.
    return status == 200 && QJsonDocument::fromJson(reply).object().value(QStringLiteral("ok")).toBool();
}
