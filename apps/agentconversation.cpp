#include "apps/agentconversation.h"

#include "app/json.h"
#include "app/paths.h"
#include "app/replylimit.h"
#include "device/busybox.h"

#include <QBuffer>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTcpSocket>

using namespace AgentProtocol;

namespace {

// Tool runs on the phone are short; these only bound a phone that stops answering.
constexpr int shellTimeLimitMs = 10000;
constexpr int pullTimeLimitMs = 15000;
constexpr int connectAttempts = 61;
// What one agent-side tool run may print (df of a phone with many mounts is
// a few KB).
constexpr qint64 toolOutputLimit = 1024 * 1024;
// The first byte of a handshake is waited for at least this long, even when
// the conversation's handshake budget is spent.
constexpr int handshakeFirstByteMs = 1500;
// An agent that leaves this many icon requests in a row unanswered has stopped answering.
constexpr int silentIconLimit = 3;

QByteArray defaultIcon()
{
    QFile file(QStringLiteral(":/Resources/default_app_icon.png"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Formats the content rule does not know (GIF, BMP, ...) are still icons.
bool isImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

} // namespace

AgentConversation::AgentConversation(const PhoneHandle &phone, const std::atomic<bool> &stopped, bool pauseRuleOnly,
                                     quint16 *forwardPort)
    : m_phone(phone)
    , m_stopped(stopped)
    , m_pauseRuleOnly(pauseRuleOnly)
    , m_forwardPort(forwardPort)
    , m_socket(std::make_unique<QTcpSocket>())
{
    // Bounds what waits in the socket between two reads.
    m_socket->setReadBufferSize(1024 * 1024);
}

AgentConversation::~AgentConversation() = default;

AgentConversation::Reach AgentConversation::connectAgent()
{
    const QString sdPath =
        sdPathFromDf(runTool(adbCommand(m_phone, {QStringLiteral("shell"), QStringLiteral("df")}), shellTimeLimitMs));
    if (m_stopped)
        return Reach::Absent;
    const QByteArray portText = readPortFile(sdPath + QLatin1Char('/') + QLatin1String(portFileName));
    const quint16 port = portFromFile(portText);
    if (port == 0) {
        qWarning().noquote() << "AndroidClient: no agent port in" << portFileName << portText.toHex();
        return Reach::Absent;
    }

    qDebug().noquote() << "AndroidClient: agent port" << port;
    quint16 localPort = forwardAgent(port);
    if (localPort == 0)
        return Reach::Unforwarded;
    // All attempts together get one time limit, however they end.
    const QDeadlineTimer deadline(replyTimeLimit(Connect));
    for (int attempt = 0; attempt < connectAttempts && !m_stopped && (attempt == 0 || !deadline.hasExpired());
         ++attempt) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            m_socket->connectToHost(QStringLiteral("127.0.0.1"), localPort);
        if (m_socket->waitForConnected(500)) {
            if (send(Connect)) {
                // An agent that is just starting may take a while with its
                // first answer: it is waited for as long as the attempts'
                // time lasts, never taken for absent after a short pause.
                const int waitMs = int(qMax<qint64>(handshakeFirstByteMs, deadline.remainingTime()));
                const QByteArray reply = readReply(Connect, AgentReply::JsonValue, nullptr, waitMs, waitMs);
                bool ok = false;
                const QVariant value = Json::parse(QString::fromUtf8(reply), ok);
                if (ok && isAgentHandshake(value))
                    return Reach::Connected;
                qDebug().noquote() << "AndroidClient: handshake reply" << logExcerpt(reply, 200);
                // Something holds the port open without answering: asking it
                // again only costs the wait again, and reinstalling an agent
                // that is merely slow would only make it slower.
                if (reply.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState) {
                    qWarning().noquote() << "AndroidClient: the agent's port is open but nothing answers within"
                                         << waitMs << "ms";
                    m_socket->abort();
                    return Reach::Silent;
                }
            }
        }
        m_socket->abort();
        if (m_stopped)
            break;
        localPort = forwardAgent(port);
        if (localPort == 0)
            return Reach::Unforwarded;
    }
    return Reach::Absent;
}

// The local end of the forward to the agent's port on the phone. Only a port
// adb itself bound leads to the agent: connecting to any other would talk to
// whatever program listens there. 0 when adb bound none.
quint16 AgentConversation::forwardAgent(quint16 agentPort)
{
    const quint16 fixed = agentForwardPort();
    quint16 local = fixed ? fixed : *m_forwardPort;
    while (!m_stopped) {
        const ToolCommand forward = adbCommand(m_phone, {QStringLiteral("forward"), QStringLiteral("tcp:%1").arg(local),
                                                         QStringLiteral("tcp:%1").arg(agentPort)});
        const ToolRun run = runCapped(forward, shellTimeLimitMs, toolOutputLimit, true);
        const QString output = QString::fromUtf8(run.output).trimmed();
        const quint16 bound = forwardedPort(local, run.finished ? run.exitCode : -1, output);
        if (bound != 0) {
            if (!fixed)
                *m_forwardPort = bound;
            return bound;
        }
        qWarning().noquote() << "AndroidClient: adb bound no local port to the agent:" << forward.text() << "-"
                             << (output.isEmpty() ? QStringLiteral("exit code %1").arg(run.exitCode) : output);
        // A port adb chose before may be held by another program by now: let
        // it choose again. A port set for a test is that test's to hold.
        if (fixed || local == 0)
            break;
        local = 0;
        *m_forwardPort = 0;
    }
    return 0;
}

// The port file, read with a byte cap wherever the phone's df points: a
// folder, a device or a huge file there never reaches the PC's disk. The
// exec service passes the bytes untouched; phones older than Android 5 have
// none and are read through the shell instead.
QByteArray AgentConversation::readPortFile(const QString &path)
{
    // adb quotes every exec-out argument after the first itself; the shell
    // road gets the path quoted by us.
    ToolRun run = runCapped(adbCommand(m_phone, {QStringLiteral("exec-out"), QStringLiteral("cat"), path}),
                            pullTimeLimitMs, portFileLimit, false);
    if (!m_stopped && !run.overflow && run.output.isEmpty() && run.exitCode != 0) {
        qDebug().noquote() << "AndroidClient: no exec service on the phone; the port file is read through the shell";
        run = runCapped(adbCommand(m_phone, {QStringLiteral("shell"), QStringLiteral("cat"), shellQuote(path)}),
                        pullTimeLimitMs, portFileLimit, false);
    }
    if (run.overflow) {
        qWarning().noquote() << "AndroidClient:" << path << "holds more than" << portFileLimit
                             << "bytes; it is no port file";
        return QByteArray();
    }
    return run.output;
}

void AgentConversation::startAgentActivity()
{
    const QString output =
        runTool(adbCommand(m_phone, {QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("start"),
                                     QStringLiteral("-n"), QLatin1String(agentComponent)}),
                shellTimeLimitMs);
    qDebug().noquote() << "AndroidClient: am start -" << output.trimmed();
}

QString AgentConversation::runTool(const ToolCommand &command, int limitMs)
{
    const ToolRun run = runCapped(command, limitMs, toolOutputLimit, true);
    if (run.overflow)
        qWarning().noquote() << "AndroidClient: more than" << toolOutputLimit << "bytes from" << command.text()
                             << "- cut off";
    return QString::fromUtf8(run.output);
}

// One adb run that ends at its limit, at the byte cap or as soon as the client
// is stopped, so that neither stop() nor the conversation ever waits out a
// phone that does not answer or answers without end.
AgentConversation::ToolRun AgentConversation::runCapped(const ToolCommand &command, int limitMs, qint64 cap,
                                                        bool withErrors)
{
    ToolRun run;
    QProcess process;
    if (withErrors)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    process.start(command.program, command.arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(5000)) {
        qWarning().noquote() << "AndroidClient: cannot start" << command.text() << "-" << process.errorString();
        return run;
    }
    const auto take = [&] {
        run.output += process.read(cap + 1 - run.output.size());
        if (run.output.size() > cap) {
            run.overflow = true;
            run.output.truncate(cap);
        }
    };
    QDeadlineTimer deadline(limitMs);
    bool cut = false;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        take();
        if (run.overflow)
            break;
        if (m_stopped || deadline.hasExpired()) {
            cut = true;
            break;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        if (cut && !m_stopped)
            qWarning().noquote() << "AndroidClient: no answer within" << limitMs << "ms:" << command.text();
        return run;
    }
    take();
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? process.exitCode() : -1;
    return run;
}

bool AgentConversation::send(Command command, const QString &param)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Late bytes of an earlier reply are no part of the next one.
    if (m_socket->bytesAvailable() > 0)
        m_socket->readAll();
    const QByteArray text = request(command, param);
    if (m_socket->write(text) != text.size())
        return false;
    QDeadlineTimer deadline(5000);
    while (m_socket->bytesToWrite() > 0) {
        if (m_stopped || deadline.hasExpired() || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket->waitForBytesWritten(100);
    }
    return true;
}

int AgentConversation::replyTimeLimit(AgentProtocol::Command command) const
{
    return m_replyTimeCapMs > 0 ? qMin(m_replyTimeCapMs, replyTimeLimitMs(command)) : replyTimeLimitMs(command);
}

bool AgentConversation::waitForData(int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_socket->bytesAvailable() == 0) {
        if (m_stopped || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        m_socket->waitForReadyRead(int(qMin<qint64>(100, left)));
    }
    return true;
}

QByteArray AgentConversation::readReply(Command command, AgentReply::Kind kind, bool *whole, int firstByteMs,
                                        int timeLimitMs)
{
    if (whole)
        *whole = false;
    // The per-read limit bounds one read; a whole reply may take many (a list
    // of a thousand apps is well over one read).
    AgentReply reply(kind, replyTotalLimit(command), !m_pauseRuleOnly);
    const int limitMs = timeLimitMs >= 0 ? timeLimitMs : replyTimeLimit(command);
    QDeadlineTimer deadline(limitMs);
    // Up to three waits of 500 ms for the first byte, unless told otherwise.
    if (!waitForData(int(qMin<qint64>(firstByteMs >= 0 ? firstByteMs : 1500, deadline.remainingTime()))))
        return QByteArray();
    bool late = false;
    while (true) {
        reply.append(m_socket->read(qMin(replyLimit(command), reply.room() + 1)));
        if (reply.isComplete() || reply.isOversized())
            break;
        // An agent that sends a byte now and then never pauses long enough
        // to end its reply: the reply's own time limit does.
        if (deadline.hasExpired()) {
            late = true;
            break;
        }
        if (!waitForData(int(qMin<qint64>(500, deadline.remainingTime())))) {
            late = deadline.hasExpired() && !m_stopped && m_socket->state() == QAbstractSocket::ConnectedState;
            break;
        }
    }
    if (late) {
        qWarning().noquote() << "AndroidClient:" << commandName(command) << "reply not finished within" << limitMs
                             << "ms after" << reply.data().size() << "bytes; connection closed";
        m_socket->abort();
        return QByteArray();
    }
    if (reply.isOversized()) {
        qWarning().noquote() << "AndroidClient:" << commandName(command) << "reply larger than"
                             << replyTotalLimit(command) << "bytes; dropped";
        drain();
        return QByteArray();
    }
    if (whole)
        *whole = reply.isComplete();
    return reply.data();
}

// The rest of a reply that went past its limit; an agent that keeps sending
// is cut off.
void AgentConversation::drain()
{
    QDeadlineTimer deadline(5000);
    while (waitForData(500)) {
        m_socket->readAll();
        if (deadline.hasExpired()) {
            qWarning().noquote() << "AndroidClient: the agent does not stop sending; connection closed";
            m_socket->abort();
            return;
        }
    }
}

QVariant AgentConversation::readJsonReply(Command command)
{
    const QByteArray data = readReply(command, AgentReply::JsonValue);
    if (data.isEmpty())
        return QVariant();
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(data), ok);
    return ok ? value : QVariant();
}

QString AgentConversation::readVersion()
{
    QString apiLevel;
    if (send(AndroidVersion)) {
        const QVariant value = readJsonReply(AndroidVersion).toMap().value(QStringLiteral("androidVersion"));
        if (value.canConvert<QString>() && value.typeId() != QMetaType::QVariantMap
            && value.typeId() != QMetaType::QVariantList)
            apiLevel = value.toString();
    }
    return apiLevel;
}

bool AgentConversation::readAppList(QList<ListedApp> *listed, int *count, bool *valid)
{
    if (!send(AppList))
        return false;
    const QByteArray data = readReply(AppList, AgentReply::JsonValue);
    qDebug().noquote() << "genAppList:" << logExcerpt(data);
    bool ok = false;
    QVariant value;
    if (!data.isEmpty())
        value = Json::parse(QString::fromUtf8(data), ok);
    *count = 0;
    *valid = false;
    *listed = appsFromList(ok ? value : QVariant(), defaultIcon(), count, valid);
    qDebug().noquote() << "genAppList count:" << *count;
    return true;
}

void AgentConversation::readIcons(const QStringList &packages,
                                  const std::function<void(const QString &, const QByteArray &)> &gotIcon)
{
    int silent = 0;
    for (const QString &package : packages) {
        if (m_stopped || !send(Icon, package))
            break;
        bool whole = false;
        const QByteArray icon = readReply(Icon, AgentReply::Image, &whole);
        if (icon.isEmpty()) {
            if (++silent == silentIconLimit)
                break;
            continue;
        }
        silent = 0;
        if (!whole && !isImage(icon)) {
            qWarning().noquote() << "AndroidClient: the icon of" << package << "is no image;" << icon.size() << "bytes";
            continue;
        }
        gotIcon(package, icon);
    }
}

void AgentConversation::close()
{
    send(Close);
    m_socket->flush();
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->waitForDisconnected(500);
    m_socket->abort();
}
