/*
 * Asks the market which of an agent's listed apps it knows and fetches their descriptions.
 * lookUp() records each app under its package and emits versionsWanted, whose queued connection
 * runs askVersions on the owner's thread to POST the list. getApp matches the games in the reply
 * to the records, reports those whose description is already cached and asks for the rest in one
 * details request. gotAppInfo reports each described game, and finishLookup reports every app
 * still waiting with no description, emits gotAllApps and wakes waitForEnd. Each request carries
 * the round's serial, and replies of a stale or ended round are dropped.
 */
#include "apps/marketlookup.h"

#include "app/json.h"
#include "app/market.h"
#include "app/replylimit.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

using namespace AgentProtocol;

namespace {

// Transfer timeout applied to every market request.
constexpr int marketTimeLimitMs = 30000;
// Size limits of the market's replies, each far above an honest answer.
constexpr qint64 versionsReplyLimit = 8 * 1024 * 1024;
constexpr qint64 detailsReplyLimit = 16 * 1024 * 1024;
constexpr qint64 iconReplyLimit = 4 * 1024 * 1024;

QString encodedPathPart(const QString &text)
{
    // Percent-encodes everything outside the unreserved characters, so an id or API level
    // containing "/" or "," cannot split the path or the comma-joined id list.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

MarketLookup::MarketLookup(const std::atomic<bool> &stopped, QObject *parent)
    : QObject(parent)
    , m_stopped(stopped)
    , m_infoManager(new QNetworkAccessManager(this))
    , m_iconManager(new QNetworkAccessManager(this))
    , m_appManager(new QNetworkAccessManager(this))
{
    // Queued, so the requests are created on this object's thread whichever thread calls lookUp().
    connect(this, &MarketLookup::versionsWanted, this, &MarketLookup::askVersions, Qt::QueuedConnection);
    connect(m_appManager, &QNetworkAccessManager::finished, this, &MarketLookup::getApp);
    connect(m_infoManager, &QNetworkAccessManager::finished, this, &MarketLookup::gotAppInfo);
    connect(m_iconManager, &QNetworkAccessManager::finished, this, &MarketLookup::gotAppIcon);
}

void MarketLookup::newRound()
{
    QMutexLocker lock(&m_mutex);
    // Bumping the serial makes isCurrent() reject replies sent in the earlier round; m_reported is
    // kept, so a package already reported in this conversation stays silent.
    ++m_serial;
    m_lookupEnded_ = false;
    m_apps.clear();
    m_pending.clear();
}

void MarketLookup::beginConversation()
{
    QMutexLocker lock(&m_mutex);
    m_apps.clear();
    m_pending.clear();
    // Unlike newRound(), this also forgets which packages were reported, so they can be reported
    // again; the serial is left alone and m_descriptions survive.
    m_listedCodes.clear();
    m_reported.clear();
    m_apiLevel.clear();
    m_lookupSent = false;
    m_lookupEnded_ = false;
}

void MarketLookup::setApiLevel(const QString &apiLevel)
{
    QMutexLocker lock(&m_mutex);
    m_apiLevel = apiLevel;
}

void MarketLookup::lookUp(const QList<ListedApp> &listed)
{
    {
        QMutexLocker lock(&m_mutex);
        for (const ListedApp &entry : listed) {
            // A package listed twice keeps its last record and version code.
            m_apps.insert(entry.app.packageName, entry.app);
            m_listedCodes.insert(entry.app.packageName, entry.versionCode);
        }
        // Set before the emit, so wasSent() is already true when lookUp() returns.
        m_lookupSent = true;
    }
    emit versionsWanted(lookupBody(listed));
}

bool MarketLookup::wasSent() const
{
    QMutexLocker lock(&m_mutex);
    return m_lookupSent;
}

void MarketLookup::waitForEnd(int ms)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer deadline(ms);
    // The loop absorbs spurious wakeups and also ends on the owner's stop flag, which wake() makes
    // waiters check at once.
    while (!m_lookupEnded_ && !m_stopped && !deadline.hasExpired())
        m_lookupEnded.wait(&m_mutex, deadline);
}

void MarketLookup::wake()
{
    QMutexLocker lock(&m_mutex);
    m_lookupEnded.wakeAll();
}

void MarketLookup::clearDescriptions()
{
    QMutexLocker lock(&m_mutex);
    m_descriptions.clear();
}

bool MarketLookup::isCurrent(QNetworkReply *reply) const
{
    QMutexLocker lock(&m_mutex);
    // A reply counts only if it was sent in this round and the round has not ended; a reply
    // without a serial property reads as 0.
    return reply->property("serial").toInt() == m_serial && !m_lookupEnded_;
}

void MarketLookup::report(const QString &key, const App &app, const QString &description)
{
    int versionCode;
    {
        QMutexLocker lock(&m_mutex);
        // Each package is reported at most once per conversation, whichever path reaches it first;
        // a package missing from m_listedCodes reports version code 0.
        if (m_reported.contains(app.packageName))
            return;
        m_reported.insert(app.packageName);
        versionCode = m_listedCodes.value(app.packageName);
    }
    // Emitted outside the lock; a directly connected receiver that called back into this object
    // would otherwise deadlock on m_mutex.
    emit gotApp(key, versionCode, app, description);
}

void MarketLookup::askVersions(QByteArray body)
{
    if (m_stopped)
        return;
    QString apiLevel;
    int serial;
    {
        QMutexLocker lock(&m_mutex);
        apiLevel = m_apiLevel;
        // Read under the lock, so the serial stamped on the reply is the round in which the
        // request went out.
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

void MarketLookup::getApp(QNetworkReply *reply)
{
    // Scheduled first, so every early return still frees the reply.
    reply->deleteLater();
    if (m_stopped || !isCurrent(reply))
        return;
    const int serial = reply->property("serial").toInt();
    const QString fault = replyFault(reply, versionsReplyLimit);
    // A reply cut off for size is read as empty, so value stays invalid and knownGames gets an
    // empty QVariant.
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
        // A game is skipped when its slug is not a waiting package, when an earlier game in this
        // reply already claimed the slug, or when its id is already being described; skipped apps
        // stay in m_apps and are reported undescribed at the end.
        for (const KnownGame &game : knownGames(ok ? value : QVariant())) {
            if (!m_apps.contains(game.slug) || claimed.contains(game.slug) || m_pending.contains(game.id))
                continue;
            App &app = m_apps[game.slug];
            // A non-empty size from the market overwrites the listed size.
            if (!game.size.isEmpty())
                app.size = game.size;
            claimed.insert(game.slug);
            const auto known = m_descriptions.constFind(game.id);
            // A cached description reports the game now and removes it from m_apps, so
            // finishLookup does not report it a second time.
            if (known != m_descriptions.constEnd()) {
                described.append({game.id, app, known.value()});
                m_apps.remove(game.slug);
                continue;
            }
            // Otherwise the game id joins one combined details request, with the ids separated by
            // commas.
            m_pending.insert(game.id, app);
            detailsUrl += encodedPathPart(game.id) + QLatin1Char(',');
        }
        pending = !m_pending.isEmpty();
    }
    for (const Described &d : described)
        report(d.id, d.app, d.description);
    // With nothing left to describe, the round ends here; otherwise chop() drops the trailing
    // comma from the id list.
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

// Requests one game's details under the current serial; its reply goes through gotAppInfo like the
// combined request and ends the round when it arrives.
void MarketLookup::slotGetAppInfo(QString id)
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

void MarketLookup::gotAppInfo(QNetworkReply *reply)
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
    // Only ids still in m_pending are reported; each is removed from m_pending and m_apps, and its
    // description is cached for later conversations.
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
    // Ends the round whether or not every pending id was answered; apps the reply left out are
    // still in m_apps, so finishLookup reports them with no description.
    finishLookup(serial);
}

void MarketLookup::getAppIcon(QString url, QString key)
{
    QNetworkRequest request = marketRequest(url);
    request.setTransferTimeout(marketTimeLimitMs);
    QNetworkReply *reply = m_iconManager->get(request);
    limitReply(reply, iconReplyLimit);
    QMutexLocker lock(&m_mutex);
    // The key ties the reply back to its record when it finishes.
    m_iconRequests.insert(reply, key);
}

void MarketLookup::gotAppIcon(QNetworkReply *reply)
{
    reply->deleteLater();
    const bool usable = replyFault(reply, iconReplyLimit).isEmpty();
    const QByteArray body = usable ? reply->readAll() : QByteArray();
    QMutexLocker lock(&m_mutex);
    // take() drops the entry whether or not the icon is kept; the icon is stored only on a record
    // still in m_pending under that key, so one arriving after its record was reported is
    // discarded.
    const QString key = m_iconRequests.take(reply);
    auto it = m_pending.find(key);
    if (it != m_pending.end() && usable)
        it.value().icon = body;
}

void MarketLookup::finishLookup(int serial)
{
    QList<App> remaining;
    {
        QMutexLocker lock(&m_mutex);
        // Only the first finish of the current round acts; a stale serial or an already ended
        // round returns at once.
        if (serial != m_serial || m_lookupEnded_)
            return;
        remaining = m_apps.values();
    }
    // Apps the market did not describe are reported under their package name with an empty
    // description.
    for (const App &app : remaining)
        report(app.packageName, app, QString());
    emit gotAllApps(true);
    QMutexLocker lock(&m_mutex);
    m_apps.clear();
    m_pending.clear();
    // The flag is set after the emits, and from then on isCurrent() also drops any later reply of
    // this round.
    m_lookupEnded_ = true;
    m_lookupEnded.wakeAll();
}
