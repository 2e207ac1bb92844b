#include "apps/androidclient.h"

#include "app/json.h"
#include "app/market.h"
#include "app/paths.h"
#include "app/replylimit.h"
#include "apps/threadinstall.h"
#include "device/busybox.h"
#include "device/toolrunner.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QImageReader>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTcpSocket>
#include <QUrl>

using namespace AgentProtocol;

namespace {

// Tool runs on the phone are short; these only bound a phone that stops answering.
constexpr int shellTimeLimitMs = 10000;
constexpr int pullTimeLimitMs = 15000;
constexpr int connectAttempts = 61;
constexpr int lookupWaitMs = 60000;
constexpr int apkWaitMs = 120000;
constexpr int marketTimeLimitMs = 30000;
constexpr int maxApkRedirects = 5;
// What one agent-side tool run may print (df of a phone with many mounts is
// a few KB).
constexpr qint64 toolOutputLimit = 1024 * 1024;
// The first byte of a handshake is waited for at least this long, even when
// the conversation's handshake budget is spent.
constexpr int handshakeFirstByteMs = 1500;
// Size limits of the market's replies, each far above an honest answer.
constexpr qint64 agentApkLimit = 64 * 1024 * 1024;
constexpr qint64 agentInfoLimit = 64 * 1024;
constexpr qint64 versionsReplyLimit = 8 * 1024 * 1024;
constexpr qint64 detailsReplyLimit = 16 * 1024 * 1024;
constexpr qint64 iconReplyLimit = 4 * 1024 * 1024;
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

QString encodedPathPart(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The reason a finished market reply is of no use, for the log; empty when it is.
QString replyFault(const QNetworkReply *reply, qint64 limit)
{
    if (replyOverLimit(reply))
        return QStringLiteral("reply larger than %1 bytes; aborted").arg(limit);
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QString();
}

} // namespace

AndroidClient::AndroidClient(QObject *parent)
    : QThread(parent)
    , m_infoManager(new QNetworkAccessManager(this))
    , m_iconManager(new QNetworkAccessManager(this))
    , m_apkManager(new QNetworkAccessManager(this))
    , m_appManager(new QNetworkAccessManager(this))
    , m_agentInfoManager(new QNetworkAccessManager(this))
    , m_installer(new ThreadInstall(this))
    , m_agentApkPath(dataFilePath(QStringLiteral("qmx.apk")))
{
    qRegisterMetaType<App>("App");
    connect(this, &AndroidClient::processGetApp, this, &AndroidClient::slotProcessGetApp, Qt::QueuedConnection);
    connect(m_appManager, &QNetworkAccessManager::finished, this, &AndroidClient::getApp);
    connect(m_infoManager, &QNetworkAccessManager::finished, this, &AndroidClient::gotAppInfo);
    connect(m_iconManager, &QNetworkAccessManager::finished, this, &AndroidClient::gotAppIcon);
    connect(m_apkManager, &QNetworkAccessManager::finished, this, &AndroidClient::getApk);
    connect(m_agentInfoManager, &QNetworkAccessManager::finished, this, &AndroidClient::gotAgentInfo);
    requestAgentDownload();
}

AndroidClient::~AndroidClient()
{
    stop();
    m_installer->stop();
}

void AndroidClient::start(Priority priority)
{
    if (isRunning())
        return;
    // Cleared here, not in run(): a stop() that comes before the thread is
    // scheduled must still count.
    m_stopped = false;
    bool downloadAgain = false;
    {
        // Replies of an earlier, stopped conversation stop counting now, not
        // only once the new thread gets going.
        QMutexLocker lock(&m_mutex);
        ++m_serial;
        m_lookupEnded_ = false;
        m_apps.clear();
        m_pending.clear();
        // A download that failed (the market was down, the file was refused)
        // gets another chance with every listing. Marked loading at once so
        // that the conversation waits for it.
        if (m_apkState == ApkState::Failed) {
            m_apkState = ApkState::Loading;
            downloadAgain = true;
        }
    }
    if (downloadAgain)
        QMetaObject::invokeMethod(this, &AndroidClient::requestAgentDownload, Qt::QueuedConnection);
    QThread::start(priority);
}

void AndroidClient::stop()
{
    m_stopped = true;
    {
        QMutexLocker lock(&m_mutex);
        m_lookupEnded.wakeAll();
    }
    wait();
}

void AndroidClient::clearDescriptions()
{
    QMutexLocker lock(&m_mutex);
    m_descriptions.clear();
}

bool AndroidClient::hasAgentApk() const
{
    QMutexLocker lock(&m_mutex);
    return m_apkState == ApkState::Ready;
}

// ---------------------------------------------------------------------------
// Conversation

void AndroidClient::run()
{
    {
        QMutexLocker lock(&m_mutex);
        m_apps.clear();
        m_pending.clear();
        m_listedCodes.clear();
        m_reported.clear();
        m_apiLevel.clear();
        m_lookupSent = false;
        m_lookupEnded_ = false;
    }
    m_iconQueue.clear();
    emit clearApps();

    QTcpSocket socket;
    // Bounds what waits in the socket between two reads.
    socket.setReadBufferSize(1024 * 1024);
    m_socket = &socket;
    Reach reach = connectAgent();
    if (reach == Reach::Absent && !m_stopped)
        reach = startAgent();
    const bool connected = reach == Reach::Connected;
    if (!connected) {
        qWarning().noquote() << "AndroidClient: no connection to the agent"
                             << (reach == Reach::Unforwarded ? "(the port forward failed)" : "");
        m_socket = nullptr;
        if (!m_stopped)
            emit gotAllApps(false);
        return;
    }
    readVersion();
    if (!m_stopped)
        readAppList();
    readIcons();
    closeConversation();
    m_socket = nullptr;

    bool lookupSent;
    {
        QMutexLocker lock(&m_mutex);
        lookupSent = m_lookupSent;
    }
    if (!lookupSent && !m_stopped)
        emit gotAllApps(false);
}

AndroidClient::Reach AndroidClient::connectAgent()
{
    const QString sdPath = sdPathFromDf(runTool(adbCommand({QStringLiteral("shell"), QStringLiteral("df")}), shellTimeLimitMs));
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
quint16 AndroidClient::forwardAgent(quint16 agentPort)
{
    const quint16 fixed = agentForwardPort();
    quint16 local = fixed ? fixed : m_forwardPort;
    while (!m_stopped) {
        const ToolCommand forward = adbCommand({QStringLiteral("forward"), QStringLiteral("tcp:%1").arg(local),
                                                QStringLiteral("tcp:%1").arg(agentPort)});
        const ToolRun run = runCapped(forward, shellTimeLimitMs, toolOutputLimit, true);
        const QString output = QString::fromUtf8(run.output).trimmed();
        const quint16 bound = forwardedPort(local, run.finished ? run.exitCode : -1, output);
        if (bound != 0) {
            if (!fixed)
                m_forwardPort = bound;
            return bound;
        }
        qWarning().noquote() << "AndroidClient: adb bound no local port to the agent:" << forward.text() << "-"
                             << (output.isEmpty() ? QStringLiteral("exit code %1").arg(run.exitCode) : output);
        // A port adb chose before may be held by another program by now: let
        // it choose again. A port set for a test is that test's to hold.
        if (fixed || local == 0)
            break;
        local = 0;
        m_forwardPort = 0;
    }
    return 0;
}

AndroidClient::Reach AndroidClient::startAgent()
{
    const bool haveApk = waitForAgentApk();
    if (m_stopped)
        return Reach::Absent;
    startAgentActivity();
    Reach reach = connectAgent();
    if (reach != Reach::Absent || m_stopped)
        return reach;
    if (haveApk)
        installAgent();
    for (int attempt = 0; attempt < 3 && !m_stopped; ++attempt) {
        startAgentActivity();
        reach = connectAgent();
        if (reach != Reach::Absent)
            return reach;
    }
    return Reach::Absent;
}

// The port file, read with a byte cap wherever the phone's df points: a
// folder, a device or a huge file there never reaches the PC's disk. The
// exec service passes the bytes untouched; phones older than Android 5 have
// none and are read through the shell instead.
QByteArray AndroidClient::readPortFile(const QString &path)
{
    // adb quotes every exec-out argument after the first itself; the shell
    // road gets the path quoted by us.
    ToolRun run = runCapped(adbCommand({QStringLiteral("exec-out"), QStringLiteral("cat"), path}), pullTimeLimitMs,
                            portFileLimit, false);
    if (!m_stopped && !run.overflow && run.output.isEmpty() && run.exitCode != 0) {
        qDebug().noquote() << "AndroidClient: no exec service on the phone; the port file is read through the shell";
        run = runCapped(adbCommand({QStringLiteral("shell"), QStringLiteral("cat"), shellQuote(path)}),
                        pullTimeLimitMs, portFileLimit, false);
    }
    if (run.overflow) {
        qWarning().noquote() << "AndroidClient:" << path << "holds more than" << portFileLimit
                             << "bytes; it is no port file";
        return QByteArray();
    }
    return run.output;
}

bool AndroidClient::waitForAgentApk()
{
    QDeadlineTimer deadline(apkWaitMs);
    while (!m_stopped && !deadline.hasExpired()) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_apkState != ApkState::Loading)
                return m_apkState == ApkState::Ready;
        }
        msleep(100);
    }
    return false;
}

bool AndroidClient::installAgent()
{
    App apk;
    {
        QMutexLocker lock(&m_mutex);
        apk = m_agentApk;
    }
    qDebug().noquote() << "AndroidClient: installing the agent" << apk.fileName;
    m_installer->addApp(apk);
    m_installer->start();
    if (!m_installer->isRunning()) {
        m_installer->takeFirst(); // no phone: nothing to install on
        return false;
    }
    while (!m_installer->wait(100)) {
        if (m_stopped) {
            m_installer->stop();
            return false;
        }
    }
    return true;
}

void AndroidClient::startAgentActivity()
{
    const QString output =
        runTool(adbCommand({QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("start"), QStringLiteral("-n"),
                            QLatin1String(agentComponent)}),
                shellTimeLimitMs);
    qDebug().noquote() << "AndroidClient: am start -" << output.trimmed();
}

QString AndroidClient::runTool(const ToolCommand &command, int limitMs)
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
AndroidClient::ToolRun AndroidClient::runCapped(const ToolCommand &command, int limitMs, qint64 cap,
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

bool AndroidClient::send(Command command, const QString &param)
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

int AndroidClient::replyTimeLimit(AgentProtocol::Command command) const
{
    const int cap = m_replyTimeCapMs;
    return cap > 0 ? qMin(cap, replyTimeLimitMs(command)) : replyTimeLimitMs(command);
}

bool AndroidClient::waitForData(int ms)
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

QByteArray AndroidClient::readReply(Command command, AgentReply::Kind kind, bool *whole, int firstByteMs,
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
void AndroidClient::drain()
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

QVariant AndroidClient::readJsonReply(Command command)
{
    const QByteArray data = readReply(command, AgentReply::JsonValue);
    if (data.isEmpty())
        return QVariant();
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(data), ok);
    return ok ? value : QVariant();
}

void AndroidClient::readVersion()
{
    QString apiLevel;
    if (send(AndroidVersion)) {
        const QVariant value = readJsonReply(AndroidVersion).toMap().value(QStringLiteral("androidVersion"));
        if (value.canConvert<QString>() && value.typeId() != QMetaType::QVariantMap
            && value.typeId() != QMetaType::QVariantList)
            apiLevel = value.toString();
    }
    {
        QMutexLocker lock(&m_mutex);
        m_apiLevel = apiLevel;
    }
    emit gotAndroidVersion(apiLevel);
}

bool AndroidClient::readAppList()
{
    if (!send(AppList))
        return false;
    const QByteArray data = readReply(AppList, AgentReply::JsonValue);
    qDebug().noquote() << "genAppList:" << logExcerpt(data);
    bool ok = false;
    QVariant value;
    if (!data.isEmpty())
        value = Json::parse(QString::fromUtf8(data), ok);
    int count = 0;
    bool valid = false;
    const QList<ListedApp> listed = appsFromList(ok ? value : QVariant(), defaultIcon(), &count, &valid);
    qDebug().noquote() << "genAppList count:" << count;
    emit maximum(count);
    if (!valid || m_stopped)
        return false;
    {
        QMutexLocker lock(&m_mutex);
        for (const ListedApp &entry : listed) {
            m_apps.insert(entry.app.packageName, entry.app);
            m_listedCodes.insert(entry.app.packageName, entry.versionCode);
        }
        m_lookupSent = true;
    }
    for (const ListedApp &entry : listed) {
        qDebug().noquote() << "genAppIcon:" << entry.app.packageName;
        m_iconQueue.append(entry.app.packageName);
    }
    emit processGetApp(lookupBody(listed));
    return true;
}

void AndroidClient::readIcons()
{
    if (m_iconQueue.isEmpty()) {
        emit replaceAllAppIcon();
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(lookupWaitMs);
        while (!m_lookupEnded_ && !m_stopped && !deadline.hasExpired())
            m_lookupEnded.wait(&m_mutex, deadline);
    }
    int silent = 0;
    for (const QString &package : std::as_const(m_iconQueue)) {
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
        emit replaceAppIcon(package, icon);
    }
    emit replaceAllAppIcon();
    m_iconQueue.clear();
}

void AndroidClient::closeConversation()
{
    send(Close);
    m_socket->flush();
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->waitForDisconnected(500);
    m_socket->abort();
}

// ---------------------------------------------------------------------------
// Agent download (owner thread)

// Asks for the agent APK and for the market's statement about it (its
// SHA-256); the file goes on the phone only once the two agree.
void AndroidClient::requestAgentDownload()
{
    ++m_downloadRound;
    m_apkRedirects = 0;
    m_apkAllHttps = true;
    m_apkBodyReady = false;
    m_apkBody.clear();
    m_infoReady = false;
    m_statedSha256.clear();
    {
        QMutexLocker lock(&m_mutex);
        m_apkState = ApkState::Loading;
    }
    QNetworkRequest info = marketRequest(marketUrl(QStringLiteral("webservice/rest/1.0/client/agent?marketChannel=1")));
    // The statement must come from the market itself, not from wherever a
    // redirect would lead.
    info.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    info.setTransferTimeout(marketTimeLimitMs);
    QNetworkReply *reply = m_agentInfoManager->get(info);
    reply->setProperty("round", m_downloadRound);
    limitReply(reply, agentInfoLimit);
    requestApk(QUrl(marketUrl(
        QStringLiteral("client/download.cgi?marketChannel=1&downloadChannel=DOWNLOAD_VIA_WWW_WEB"))));
}

void AndroidClient::requestApk(const QUrl &url)
{
    if (url.scheme() != QLatin1String("https"))
        m_apkAllHttps = false;
    QNetworkRequest request = marketRequest(url.toString());
    // Redirects are followed here, one by one, as the download service expects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(marketTimeLimitMs * 4);
    QNetworkReply *reply = m_apkManager->get(request);
    reply->setProperty("round", m_downloadRound);
    limitReply(reply, agentApkLimit);
}

void AndroidClient::failAgentApk(const QString &why)
{
    qWarning().noquote() << "AndroidClient: agent download failed:" << why;
    ++m_downloadRound; // replies still on their way belong to nothing now
    m_apkBody.clear();
    {
        QMutexLocker lock(&m_mutex);
        m_apkState = ApkState::Failed;
    }
    emit agentApkReady(false);
}

void AndroidClient::getApk(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->property("round").toInt() != m_downloadRound)
        return;
    const QByteArray body = reply->readAll();
    // Servers often send a short page along with a redirect: the status says
    // what the reply is, and that page must never be taken for the APK.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status >= 300 && status < 400 && !reply->rawHeader("Location").isEmpty();
    if (!replyOverLimit(reply) && (body.isEmpty() || redirect)) {
        const QUrl location = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
        if (reply->rawHeader("Location").isEmpty() || !location.isValid())
            return failAgentApk(QStringLiteral("empty reply without a Location (%1)").arg(reply->errorString()));
        if (location.scheme() != QLatin1String("http") && location.scheme() != QLatin1String("https"))
            return failAgentApk(QStringLiteral("redirect to %1").arg(location.toString()));
        if (++m_apkRedirects > maxApkRedirects)
            return failAgentApk(QStringLiteral("too many redirects"));
        requestApk(location);
        return;
    }
    const QString fault = replyFault(reply, agentApkLimit);
    if (!fault.isEmpty())
        return failAgentApk(fault);
    if (reply->url().scheme() != QLatin1String("https"))
        m_apkAllHttps = false;
    m_apkBody = body;
    m_apkBodyReady = true;
    settleAgentApk();
}

void AndroidClient::gotAgentInfo(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->property("round").toInt() != m_downloadRound)
        return;
    const QByteArray body = reply->readAll();
    const QString fault = replyFault(reply, agentInfoLimit);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!fault.isEmpty() || status != 200) {
        qWarning().noquote() << "AndroidClient: no statement about the agent APK:"
                             << (fault.isEmpty() ? QStringLiteral("status %1").arg(status) : fault);
    } else {
        bool ok = false;
        const QVariant value = Json::parse(QString::fromUtf8(body), ok);
        m_statedSha256 = ok ? statedSha256(value) : QString();
        if (m_statedSha256.isEmpty())
            qWarning().noquote() << "AndroidClient: the agent statement names no SHA-256:" << logExcerpt(body);
    }
    m_infoReady = true;
    settleAgentApk();
}

// Once both the file and the statement are in: check, then keep and read it.
void AndroidClient::settleAgentApk()
{
    if (!m_apkBodyReady || !m_infoReady)
        return;
    const QByteArray body = m_apkBody;
    m_apkBody.clear();
    m_apkBodyReady = false;
    const QString actual = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    const QString refusal = agentApkRefusal(actual, m_statedSha256);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "AndroidClient: the downloaded agent APK is not installed: SHA-256" << actual
                             << "stated" << (m_statedSha256.isEmpty() ? QStringLiteral("nothing") : m_statedSha256)
                             << (m_apkAllHttps ? "all HTTPS" : "not all HTTPS");
        failAgentApk(QStringLiteral("not trusted"));
        emit agentApkRefused(refusal);
        return;
    }
    QSaveFile file(m_agentApkPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return failAgentApk(QStringLiteral("cannot write %1").arg(m_agentApkPath));
    App apk;
    apk.readApk(m_agentApkPath);
    // Only the agent's own package goes on the phone; with no digest stated
    // this is what stands between the download and the phone.
    const QString packageRefusal = apk.appName.isEmpty() ? agentPackageRefusal(QString())
                                                         : agentPackageRefusal(apk.packageName);
    if (!packageRefusal.isEmpty()) {
        QFile::remove(m_agentApkPath);
        failAgentApk(QStringLiteral("%1 is not the agent's package (%2)").arg(m_agentApkPath, apk.packageName));
        emit agentApkRefused(packageRefusal);
        return;
    }
    apk.fileName = m_agentApkPath;
    {
        QMutexLocker lock(&m_mutex);
        m_agentApk = apk;
        m_apkState = ApkState::Ready;
    }
    qDebug().noquote() << "AndroidClient: agent APK ready" << apk.appName << apk.version << "SHA-256" << actual;
    emit agentApkReady(true);
}

// ---------------------------------------------------------------------------
// Market lookup (owner thread)

bool AndroidClient::isCurrent(QNetworkReply *reply) const
{
    QMutexLocker lock(&m_mutex);
    return reply->property("serial").toInt() == m_serial && !m_lookupEnded_;
}

void AndroidClient::report(const QString &key, const App &app, const QString &description)
{
    int versionCode;
    {
        QMutexLocker lock(&m_mutex);
        if (m_reported.contains(app.packageName))
            return;
        m_reported.insert(app.packageName);
        versionCode = m_listedCodes.value(app.packageName);
    }
    emit gotApp(key, versionCode, app, description);
}

void AndroidClient::slotProcessGetApp(QByteArray body)
{
    if (m_stopped)
        return;
    QString apiLevel;
    int serial;
    {
        QMutexLocker lock(&m_mutex);
        apiLevel = m_apiLevel;
        serial = m_serial;
    }
    const QString url = marketUrl(QStringLiteral("webservice/rest/1.0/games/versions?ch=DOWNLOAD_VIA_WWW_WEB&apilevel=")
                                  + encodedPathPart(apiLevel));
    QNetworkRequest request = marketRequest(url, {{"Content-Type", "application/json"}});
    request.setTransferTimeout(marketTimeLimitMs);
    QNetworkReply *reply = m_appManager->post(request, body);
    reply->setProperty("serial", serial);
    limitReply(reply, versionsReplyLimit);
}

void AndroidClient::getApp(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_stopped || !isCurrent(reply))
        return;
    const int serial = reply->property("serial").toInt();
    const QString fault = replyFault(reply, versionsReplyLimit);
    const QByteArray body = replyOverLimit(reply) ? QByteArray() : reply->readAll();
    qDebug().noquote() << "AndroidClient::getApp" << logExcerpt(body);
    if (!fault.isEmpty())
        qWarning().noquote() << "AndroidClient: versions lookup failed:" << fault;
    bool ok = false;
    const QVariant value = body.isEmpty() ? QVariant() : Json::parse(QString::fromUtf8(body), ok);

    struct Described { QString id; App app; QString description; };
    QList<Described> described;
    bool pending;
    QString detailsUrl = marketUrl(QStringLiteral("webservice/rest/1.0/games/"));
    {
        QMutexLocker lock(&m_mutex);
        QSet<QString> claimed;
        for (const KnownGame &game : knownGames(ok ? value : QVariant())) {
            if (!m_apps.contains(game.slug) || claimed.contains(game.slug) || m_pending.contains(game.id))
                continue;
            App &app = m_apps[game.slug];
            if (!game.size.isEmpty())
                app.size = game.size;
            claimed.insert(game.slug);
            const auto known = m_descriptions.constFind(game.id);
            if (known != m_descriptions.constEnd()) {
                described.append({game.id, app, known.value()});
                m_apps.remove(game.slug);
                continue;
            }
            m_pending.insert(game.id, app);
            detailsUrl += encodedPathPart(game.id) + QLatin1Char(',');
        }
        pending = !m_pending.isEmpty();
    }
    for (const Described &d : described)
        report(d.id, d.app, d.description);
    if (!pending) {
        finishLookup(serial);
        return;
    }
    detailsUrl.chop(1);
    QNetworkRequest request = marketRequest(detailsUrl + QStringLiteral("?full=true"));
    request.setTransferTimeout(marketTimeLimitMs);
    QNetworkReply *details = m_infoManager->get(request);
    details->setProperty("serial", serial);
    limitReply(details, detailsReplyLimit);
}

void AndroidClient::slotGetAppInfo(QString id)
{
    if (m_stopped)
        return;
    int serial;
    {
        QMutexLocker lock(&m_mutex);
        serial = m_serial;
    }
    QNetworkRequest request =
        marketRequest(marketUrl(QStringLiteral("webservice/rest/1.0/games/") + encodedPathPart(id) + QStringLiteral("?full=true")));
    request.setTransferTimeout(marketTimeLimitMs);
    QNetworkReply *reply = m_infoManager->get(request);
    reply->setProperty("serial", serial);
    limitReply(reply, detailsReplyLimit);
}

void AndroidClient::gotAppInfo(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_stopped || !isCurrent(reply))
        return;
    const int serial = reply->property("serial").toInt();
    const QString fault = replyFault(reply, detailsReplyLimit);
    const QByteArray body = replyOverLimit(reply) ? QByteArray() : reply->readAll();
    qDebug().noquote() << "genAppInfo:" << logExcerpt(body);
    if (!fault.isEmpty())
        qWarning().noquote() << "AndroidClient: game details failed:" << fault;
    {
        QMutexLocker lock(&m_mutex);
        qDebug().noquote() << "infoMap size:" << m_pending.size();
    }
    bool ok = false;
    const QVariant value = body.isEmpty() ? QVariant() : Json::parse(QString::fromUtf8(body), ok);
    for (const GameDetails &details : gameDetails(ok ? value : QVariant())) {
        App app;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_pending.find(details.id);
            if (it == m_pending.end())
                continue;
            app = it.value();
            m_pending.erase(it);
            m_descriptions.insert(details.id, details.description);
            m_apps.remove(app.packageName);
        }
        report(details.id, app, details.description);
    }
    finishLookup(serial);
}

void AndroidClient::getAppIcon(QString url, QString key)
{
    QNetworkRequest request = marketRequest(url);
    request.setTransferTimeout(marketTimeLimitMs);
    QNetworkReply *reply = m_iconManager->get(request);
    limitReply(reply, iconReplyLimit);
    QMutexLocker lock(&m_mutex);
    m_iconRequests.insert(reply, key);
}

void AndroidClient::gotAppIcon(QNetworkReply *reply)
{
    reply->deleteLater();
    const bool usable = replyFault(reply, iconReplyLimit).isEmpty();
    const QByteArray body = usable ? reply->readAll() : QByteArray();
    QMutexLocker lock(&m_mutex);
    const QString key = m_iconRequests.take(reply);
    auto it = m_pending.find(key);
    if (it != m_pending.end() && usable)
        it.value().icon = body;
}

void AndroidClient::finishLookup(int serial)
{
    QList<App> remaining;
    {
        QMutexLocker lock(&m_mutex);
        if (serial != m_serial || m_lookupEnded_)
            return;
        remaining = m_apps.values();
    }
    for (const App &app : remaining)
        report(app.packageName, app, QString());
    emit gotAllApps(true);
    QMutexLocker lock(&m_mutex);
    m_apps.clear();
    m_pending.clear();
    m_lookupEnded_ = true;
    m_lookupEnded.wakeAll();
}
