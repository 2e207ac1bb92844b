/*
 * Fetches the on-device agent's APK from the market, checks it, and installs it on phones. Two
 * requests go out together: one for the APK, whose redirects are followed by hand, and one for the
 * market's statement of its SHA-256. Each reply is tagged with a download round, so replies from
 * an abandoned round are ignored. settle() runs once both have arrived: it compares the digests,
 * writes the file, reads its package and only then publishes the APK under m_mutex. Conversation
 * threads poll that state through waitForApk() and take turns installing through m_installTurn.
 */
#include "apps/agentinstaller.h"

#include "app/json.h"
#include "app/market.h"
#include "app/paths.h"
#include "app/replylimit.h"
#include "apps/agentprotocol.h"
#include "apps/threadinstall.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <mutex>

using namespace AgentProtocol;

namespace {

// waitForApk() polls every 100 ms, so this allows at most about 1200 checks before it gives up.
constexpr int apkWaitMs = 120000;
// Used as a transfer timeout, so it limits a stalled transfer rather than the whole download; APK
// requests get four times this, 120000 ms.
constexpr int marketTimeLimitMs = 30000;
// The counter is reset each round: five hops are followed and the sixth fails the download.
constexpr int maxApkRedirects = 5;
// Size limits of the market's replies, each far above an honest answer.
constexpr qint64 agentApkLimit = 64 * 1024 * 1024;
constexpr qint64 agentInfoLimit = 64 * 1024;

} // namespace

// Each request kind has its own manager, so each finished signal goes straight to its own slot
// without the reply having to say what it is.
AgentInstaller::AgentInstaller(QObject *parent)
    : QObject(parent)
    , m_apkManager(new QNetworkAccessManager(this))
    , m_agentInfoManager(new QNetworkAccessManager(this))
    , m_installer(new ThreadInstall(this))
    , m_agentApkPath(dataFilePath(QStringLiteral("qmx.apk")))
{
    connect(m_apkManager, &QNetworkAccessManager::finished, this, &AgentInstaller::getApk);
    connect(m_agentInfoManager, &QNetworkAccessManager::finished, this, &AgentInstaller::gotAgentInfo);
    requestDownload();
}

AgentInstaller::~AgentInstaller()
{
    m_installer->stop();
}

bool AgentInstaller::hasApk() const
{
    QMutexLocker lock(&m_mutex);
    return m_apkState == ApkState::Ready;
}

// Only a Failed download restarts; one that is Loading or Ready is left alone, so calling this
// repeatedly from several threads starts at most one new round.
void AgentInstaller::retryIfFailed()
{
    {
        // Marked loading at once, so that a conversation that starts now
        // waits for the new download.
        QMutexLocker lock(&m_mutex);
        if (m_apkState != ApkState::Failed)
            return;
        m_apkState = ApkState::Loading;
    }
    // Queued so that requestDownload runs on the object's own thread, which is the only thread
    // that touches the managers and the owner-only fields.
    QMetaObject::invokeMethod(this, &AgentInstaller::requestDownload, Qt::QueuedConnection);
}

bool AgentInstaller::waitForApk(const std::atomic<bool> &stopped)
{
    // A download that finishes after the deadline or after stopped is set still reports false
    // here; the caller has to ask again.
    QDeadlineTimer deadline(apkWaitMs);
    while (!stopped && !deadline.hasExpired()) {
        {
            QMutexLocker lock(&m_mutex);
            // Any state other than Loading ends the wait: Ready gives true, Failed gives false.
            if (m_apkState != ApkState::Loading)
                return m_apkState == ApkState::Ready;
        }
        QThread::msleep(100);
    }
    return false;
}

bool AgentInstaller::install(const PhoneHandle &phone, const std::atomic<bool> &stopped)
{
    // Tries in 100 ms steps rather than blocking, so a conversation that is stopped while another
    // phone installs gives up within about that time.
    while (!m_installTurn.tryLock(100)) {
        if (stopped)
            return false;
    }
    // Adopting the lock releases the turn on every return below.
    std::unique_lock<QMutex> turn(m_installTurn, std::adopt_lock);
    App apk;
    {
        QMutexLocker lock(&m_mutex);
        // Copied under the mutex because settle() writes the record on the owner thread.
        apk = m_agentApk;
    }
    qDebug().noquote() << "AndroidClient: installing the agent" << apk.fileName;
    m_installer->addApp(apk);
    m_installer->start(phone);
    // If nothing is running after start(), no install took place; the queued APK is taken back so
    // it does not stay behind for the next phone.
    if (!m_installer->isRunning()) {
        m_installer->takeFirst(); // no phone: nothing to install on
        return false;
    }
    // Waits in 100 ms slices so that stopped is checked between them; stopping ends the install
    // and reports false.
    while (!m_installer->wait(100)) {
        if (stopped) {
            m_installer->stop();
            return false;
        }
    }
    return true;
}

// Asks for the agent APK and for the market's statement about it (its
// SHA-256); the file goes on the phone only once the two agree.
void AgentInstaller::requestDownload()
{
    // Bumping the round makes getApk and gotAgentInfo drop any reply from an earlier round, and
    // the fields below start empty for the new one.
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
    // The statement and the APK are requested at the same time; either can arrive first, and
    // settle() waits for both.
    QNetworkReply *reply = m_agentInfoManager->get(info);
    reply->setProperty("round", m_downloadRound);
    limitReply(reply, agentInfoLimit);
    requestApk(QUrl(marketUrl(
        QStringLiteral("client/download.cgi?marketChannel=1&downloadChannel=DOWNLOAD_VIA_WWW_WEB"))));
}

void AgentInstaller::requestApk(const QUrl &url)
{
    // A single plain-HTTP hop clears the flag for the whole round; settle() only logs the flag.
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

void AgentInstaller::fail(const QString &why)
{
    qWarning().noquote() << "AndroidClient: agent download failed:" << why;
    // fail() also clears the body, so a later settle() in the same round has nothing to check.
    ++m_downloadRound; // replies still on their way belong to nothing now
    m_apkBody.clear();
    {
        QMutexLocker lock(&m_mutex);
        m_apkState = ApkState::Failed;
    }
    emit agentApkReady(false);
}

void AgentInstaller::getApk(QNetworkReply *reply)
{
    reply->deleteLater();
    // The reply is scheduled for deletion before the round check, so stale replies are freed too.
    if (reply->property("round").toInt() != m_downloadRound)
        return;
    const QByteArray body = reply->readAll();
    // Servers often send a short page along with a redirect: the status says
    // what the reply is, and that page must never be taken for the APK.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status >= 300 && status < 400 && !reply->rawHeader("Location").isEmpty();
    // An empty body, or a 3xx with a Location, counts as a hop. For example, 302 with Location
    // "/dl/a.apk" resolves against the reply's own URL. A reply over the size limit skips this
    // branch and is reported by replyFault.
    if (!replyOverLimit(reply) && (body.isEmpty() || redirect)) {
        const QUrl location = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
        if (reply->rawHeader("Location").isEmpty() || !location.isValid())
            return fail(QStringLiteral("empty reply without a Location (%1)").arg(reply->errorString()));
        if (location.scheme() != QLatin1String("http") && location.scheme() != QLatin1String("https"))
            return fail(QStringLiteral("redirect to %1").arg(location.toString()));
        // The count is raised before the check, so the sixth redirect fails.
        if (++m_apkRedirects > maxApkRedirects)
            return fail(QStringLiteral("too many redirects"));
        requestApk(location);
        return;
    }
    const QString fault = replyFault(reply, agentApkLimit);
    if (!fault.isEmpty())
        return fail(fault);
    if (reply->url().scheme() != QLatin1String("https"))
        m_apkAllHttps = false;
    // The body is held until the statement has also arrived.
    m_apkBody = body;
    m_apkBodyReady = true;
    settle();
}

void AgentInstaller::gotAgentInfo(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->property("round").toInt() != m_downloadRound)
        return;
    const QByteArray body = reply->readAll();
    const QString fault = replyFault(reply, agentInfoLimit);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A missing or unusable statement is only logged: m_statedSha256 stays empty and the info
    // still counts as arrived, so settle() goes on, and the package check becomes the only gate.
    if (!fault.isEmpty() || status != 200) {
        qWarning().noquote() << "AndroidClient: no statement about the agent APK:"
                             << (fault.isEmpty() ? QStringLiteral("status %1").arg(status) : fault);
    } else {
        bool ok = false;
        const QVariant value = Json::parse(QString::fromUtf8(body), ok);
        // statedSha256 gives an empty string unless the value is exactly 64 hex digits.
        m_statedSha256 = ok ? statedSha256(value) : QString();
        if (m_statedSha256.isEmpty())
            qWarning().noquote() << "AndroidClient: the agent statement names no SHA-256:" << logExcerpt(body);
    }
    m_infoReady = true;
    settle();
}

// Once both the file and the statement are in: check, then keep and read it.
void AgentInstaller::settle()
{
    // Whichever reply arrives second triggers the check.
    if (!m_apkBodyReady || !m_infoReady)
        return;
    // The body is taken out and the flag cleared, so the check runs once per round and the bytes
    // are not kept twice.
    const QByteArray body = m_apkBody;
    m_apkBody.clear();
    m_apkBodyReady = false;
    const QString actual = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    // The refusal is empty when the digests match, and also when no digest was stated.
    const QString refusal = agentApkRefusal(actual, m_statedSha256);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "AndroidClient: the downloaded agent APK is not installed: SHA-256" << actual
                             << "stated" << (m_statedSha256.isEmpty() ? QStringLiteral("nothing") : m_statedSha256)
                             << (m_apkAllHttps ? "all HTTPS" : "not all HTTPS");
        // fail() runs first, so the state is already Failed when agentApkRefused is heard, and
        // retryIfFailed() can start a new round from that handler.
        fail(QStringLiteral("not trusted"));
        emit agentApkRefused(refusal);
        return;
    }
    // QSaveFile replaces the file only on commit, so a failed write leaves any earlier file
    // untouched.
    QSaveFile file(m_agentApkPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1").arg(m_agentApkPath));
    App apk;
    apk.readApk(m_agentApkPath);
    // Only the agent's own package goes on the phone; with no digest stated
    // this is what stands between the download and the phone.
    const QString packageRefusal = apk.appName.isEmpty() ? agentPackageRefusal(QString())
                                                         : agentPackageRefusal(apk.packageName);
    // A record with no label counts as unreadable: it is checked as an empty package name, which
    // is always refused. The refused file is then removed so it does not linger on disk.
    if (!packageRefusal.isEmpty()) {
        QFile::remove(m_agentApkPath);
        fail(QStringLiteral("%1 is not the agent's package (%2)").arg(m_agentApkPath, apk.packageName));
        emit agentApkRefused(packageRefusal);
        return;
    }
    apk.fileName = m_agentApkPath;
    {
        // The record and the state change together under one lock, so another thread never sees
        // Ready together with an old record.
        QMutexLocker lock(&m_mutex);
        m_agentApk = apk;
        m_apkState = ApkState::Ready;
    }
    qDebug().noquote() << "AndroidClient: agent APK ready" << apk.appName << apk.version << "SHA-256" << actual;
    emit agentApkReady(true);
}
