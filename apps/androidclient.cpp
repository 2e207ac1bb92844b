#include "apps/androidclient.h"

#include "app/json.h"
#include "app/market.h"
#include "app/paths.h"
#include "apps/threadinstall.h"
#include "device/toolrunner.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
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

} // namespace

AndroidClient::AndroidClient(QObject *parent)
    : QThread(parent)
    , m_infoManager(new QNetworkAccessManager(this))
    , m_iconManager(new QNetworkAccessManager(this))
    , m_apkManager(new QNetworkAccessManager(this))
    , m_appManager(new QNetworkAccessManager(this))
    , m_installer(new ThreadInstall(this))
    , m_agentApkPath(dataFilePath(QStringLiteral("qmx.apk")))
{
    qRegisterMetaType<App>("App");
    connect(this, &AndroidClient::processGetApp, this, &AndroidClient::slotProcessGetApp, Qt::QueuedConnection);
    connect(m_appManager, &QNetworkAccessManager::finished, this, &AndroidClient::getApp);
    connect(m_infoManager, &QNetworkAccessManager::finished, this, &AndroidClient::gotAppInfo);
    connect(m_iconManager, &QNetworkAccessManager::finished, this, &AndroidClient::gotAppIcon);
    connect(m_apkManager, &QNetworkAccessManager::finished, this, &AndroidClient::getApk);
    requestApk(QUrl(marketUrl(
        QStringLiteral("client/download.cgi?marketChannel=1&downloadChannel=DOWNLOAD_VIA_WWW_WEB"))));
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
    {
        // Replies of an earlier, stopped conversation stop counting now, not
        // only once the new thread gets going.
        QMutexLocker lock(&m_mutex);
        ++m_serial;
        m_lookupEnded_ = false;
        m_apps.clear();
        m_pending.clear();
    }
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
    m_socket = &socket;
    bool connected = connectAgent();
    if (!connected && !m_stopped)
        connected = startAgent();
    if (!connected) {
        qWarning().noquote() << "AndroidClient: no connection to the agent";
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

bool AndroidClient::connectAgent()
{
    const QString sdPath = sdPathFromDf(runTool(adbCommand({QStringLiteral("shell"), QStringLiteral("df")}), shellTimeLimitMs));
    if (m_stopped)
        return false;
    const QString folder = dataFolder() + QStringLiteral("tmp/");
    QDir().mkpath(folder);
    const QString localFile = folder + QLatin1String(portFileName);
    QFile::remove(localFile); // never read a port left from an earlier run
    runTool(adbCommand({QStringLiteral("pull"), sdPath + QLatin1Char('/') + QLatin1String(portFileName), localFile}),
            pullTimeLimitMs);
    QByteArray portText;
    {
        QFile file(localFile);
        if (file.open(QIODevice::ReadOnly))
            portText = file.read(64);
    }
    QFile::remove(localFile);
    const quint16 port = portFromFile(portText);
    if (port == 0) {
        qWarning().noquote() << "AndroidClient: no agent port in" << portFileName << portText.toHex();
        return false;
    }

    const quint16 localPort = agentForwardPort();
    const ToolCommand forward = adbCommand({QStringLiteral("forward"), QStringLiteral("tcp:%1").arg(localPort),
                                            QStringLiteral("tcp:%1").arg(port)});
    const auto runForward = [&] {
        const QString output = runTool(forward, shellTimeLimitMs).trimmed();
        if (!output.isEmpty() && output != QString::number(localPort))
            qDebug().noquote() << "AndroidClient: forward -" << output;
    };
    qDebug().noquote() << "AndroidClient: agent port" << port;
    runForward();
    for (int attempt = 0; attempt < connectAttempts && !m_stopped; ++attempt) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            m_socket->connectToHost(QStringLiteral("127.0.0.1"), localPort);
        if (m_socket->waitForConnected(500)) {
            if (send(Connect)) {
                const QByteArray reply = readReply(Connect, AgentReply::JsonValue);
                bool ok = false;
                const QVariant value = Json::parse(QString::fromUtf8(reply), ok);
                if (ok && isAgentHandshake(value))
                    return true;
                qDebug().noquote() << "AndroidClient: handshake reply" << reply.left(200);
                // Something holds the port open without answering: asking it
                // again only costs the wait again.
                if (reply.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState) {
                    m_socket->abort();
                    return false;
                }
            }
        }
        m_socket->abort();
        if (m_stopped)
            break;
        runForward();
    }
    return false;
}

bool AndroidClient::startAgent()
{
    const bool haveApk = waitForAgentApk();
    if (m_stopped)
        return false;
    startAgentActivity();
    if (connectAgent())
        return true;
    if (m_stopped)
        return false;
    if (haveApk)
        installAgent();
    for (int attempt = 0; attempt < 3 && !m_stopped; ++attempt) {
        startAgentActivity();
        if (connectAgent())
            return true;
    }
    return false;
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
    QElapsedTimer clock;
    clock.start();
    bool cut = false;
    const QString output =
        ToolRunner::cancellable(command, [&] { return m_stopped || clock.elapsed() > limitMs; }, &cut);
    if (cut && !m_stopped)
        qWarning().noquote() << "AndroidClient: no answer within" << limitMs << "ms:" << command.text();
    return output;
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

QByteArray AndroidClient::readReply(Command command, AgentReply::Kind kind, bool *whole)
{
    if (whole)
        *whole = false;
    AgentReply reply(kind, replyLimit(command), !m_pauseRuleOnly);
    // Up to three waits of 500 ms for the first byte.
    if (!waitForData(1500))
        return QByteArray();
    while (true) {
        reply.append(m_socket->read(reply.room() + 1));
        if (reply.isComplete() || reply.isOversized())
            break;
        if (!waitForData(500))
            break;
    }
    if (reply.isOversized()) {
        qWarning().noquote() << "AndroidClient:" << commandName(command) << "reply larger than"
                             << replyLimit(command) << "bytes; dropped";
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
    qDebug().noquote() << "genAppList:" << QString::fromUtf8(data);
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

void AndroidClient::requestApk(const QUrl &url)
{
    QNetworkRequest request = marketRequest(url.toString());
    // Redirects are followed here, one by one, as the download service expects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(marketTimeLimitMs * 4);
    m_apkManager->get(request);
}

void AndroidClient::getApk(QNetworkReply *reply)
{
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    auto fail = [this](const QString &why) {
        qWarning().noquote() << "AndroidClient: agent download failed:" << why;
        {
            QMutexLocker lock(&m_mutex);
            m_apkState = ApkState::Failed;
        }
        emit agentApkReady(false);
    };
    // Servers often send a short page along with a redirect: the status says
    // what the reply is, and that page must never be taken for the APK.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status >= 300 && status < 400 && !reply->rawHeader("Location").isEmpty();
    if (body.isEmpty() || redirect) {
        const QUrl location = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
        if (reply->rawHeader("Location").isEmpty() || !location.isValid())
            return fail(QStringLiteral("empty reply without a Location (%1)").arg(reply->errorString()));
        if (location.scheme() != QLatin1String("http") && location.scheme() != QLatin1String("https"))
            return fail(QStringLiteral("redirect to %1").arg(location.toString()));
        if (++m_apkRedirects > maxApkRedirects)
            return fail(QStringLiteral("too many redirects"));
        requestApk(location);
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        return fail(reply->errorString());
    QSaveFile file(m_agentApkPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1").arg(m_agentApkPath));
    App apk;
    apk.readApk(m_agentApkPath);
    // Only the agent's own package goes on the phone.
    if (apk.appName.isEmpty() || apk.packageName != QLatin1String(agentPackage))
        return fail(QStringLiteral("%1 is not the agent's package (%2)").arg(m_agentApkPath, apk.packageName));
    apk.fileName = m_agentApkPath;
    {
        QMutexLocker lock(&m_mutex);
        m_agentApk = apk;
        m_apkState = ApkState::Ready;
    }
    qDebug().noquote() << "AndroidClient: agent APK ready" << apk.appName << apk.version;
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
}

void AndroidClient::getApp(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_stopped || !isCurrent(reply))
        return;
    const int serial = reply->property("serial").toInt();
    const QByteArray body = reply->readAll();
    qDebug().noquote() << "AndroidClient::getApp" << QString::fromUtf8(body);
    if (reply->error() != QNetworkReply::NoError)
        qWarning().noquote() << "AndroidClient: versions lookup failed:" << reply->errorString();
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
    m_infoManager->get(request)->setProperty("serial", serial);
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
    m_infoManager->get(request)->setProperty("serial", serial);
}

void AndroidClient::gotAppInfo(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_stopped || !isCurrent(reply))
        return;
    const int serial = reply->property("serial").toInt();
    const QByteArray body = reply->readAll();
    qDebug().noquote() << "genAppInfo:" << QString::fromUtf8(body);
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
    QNetworkReply *reply = m_iconManager->get(marketRequest(url));
    QMutexLocker lock(&m_mutex);
    m_iconRequests.insert(reply, key);
}

void AndroidClient::gotAppIcon(QNetworkReply *reply)
{
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    QMutexLocker lock(&m_mutex);
    const QString key = m_iconRequests.take(reply);
    auto it = m_pending.find(key);
    if (it != m_pending.end() && reply->error() == QNetworkReply::NoError)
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
