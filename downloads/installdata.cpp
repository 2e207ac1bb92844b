/*
 * Turns one install link into a queue entry by running two requests at once on the given network
 * manager: the icon body, capped at kMaxIconBytes, and a chain of APK address requests whose
 * redirects are followed by hand. genIcon and genApk each record their half and call check, which
 * emits ready once both are in. Any failure goes through giveUp, which aborts what is still
 * running and emits failed with a message for the user. m_finished lets ready or failed happen at
 * most once, after which the object deletes itself.
 */
#include "downloads/installdata.h"

#include "downloads/installlink.h"
#include "downloads/webbridgehub.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Shared by every InstallData; a new value applies to requests made after the change, since it is
// read when each request is built.
int requestTimeout = 15000;
}

int InstallData::requestTimeoutMs()
{
    return requestTimeout;
}

void InstallData::setRequestTimeoutMs(int ms)
{
    requestTimeout = ms;
}

InstallData::InstallData(const QString &name, const QString &iconUrl, const QString &apkUrl, QObject *parent)
    : QObject(parent)
    , m_iconUrl(iconUrl)
    , m_apkUrl(apkUrl)
{
    m_app.appName = name;
}

InstallData::~InstallData()
{
    // check and giveUp both set m_finished before scheduling deletion, so this release runs only
    // for a job destroyed while still waiting.
    if (!m_finished)
        WebBridgeHub::instance().releaseGame(m_app.appName);
}

void InstallData::start(QNetworkAccessManager *manager)
{
    m_manager = manager;
    qDebug() << "install from page, icon:" << m_iconUrl << "apk:" << m_apkUrl;
    // Without either the game could never be queued (waiting would block its
    // name for the rest of the run); only web addresses are fetched, so a
    // page cannot make the program read local files.
    if (!mayOpenInBrowser(QUrl(m_iconUrl)) || !mayOpenInBrowser(QUrl(m_apkUrl))) {
        giveUp(QStringLiteral("link without web addresses for icon and download"), Failure::BadLink);
        return;
    }
    QNetworkRequest iconRequest{QUrl(m_iconUrl)};
    iconRequest.setTransferTimeout(requestTimeoutMs());
    m_iconReply = m_manager->get(iconRequest);
    connect(m_iconReply, &QNetworkReply::finished, this, &InstallData::genIcon);
    // Aborting once the count passes the cap finishes the reply with an error, so genIcon reads no
    // body and gives up with Failure::Icon.
    connect(m_iconReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxIconBytes && m_iconReply)
            m_iconReply->abort();
    });
    connect(m_iconReply, &QNetworkReply::errorOccurred, this, &InstallData::noteError);
    // Only this first hop gets the noteError connection; hops started from genApk do not.
    requestApk(QUrl(m_apkUrl));
    if (m_apkReply)
        connect(m_apkReply, &QNetworkReply::errorOccurred, this, &InstallData::noteError);
}

// Only sets the flag that giveUp reads. The first test keeps the codes below
// SslHandshakeFailedError except the abort's OperationCanceledError.
void InstallData::noteError(QNetworkReply::NetworkError error)
{
    // Errors below 100 are the connection's own (refused, host not found,
    // timeout); an abort is ours.
    if (error > QNetworkReply::NoError && error < QNetworkReply::SslHandshakeFailedError
        && error != QNetworkReply::OperationCanceledError)
        m_unreachable = true;
    if (error == QNetworkReply::TemporaryNetworkFailureError || error == QNetworkReply::NetworkSessionFailedError
        || error == QNetworkReply::ProxyConnectionRefusedError || error == QNetworkReply::ProxyNotFoundError
        || error == QNetworkReply::ProxyTimeoutError)
        m_unreachable = true;
}

QString InstallData::failureMessage(const QString &name, Failure failure)
{
    switch (failure) {
    case Failure::BadLink:
        return QStringLiteral("“%1”没有加入安装任务：页面上的安装链接不完整。请刷新页面后再点“安装”。").arg(name);
    case Failure::Unreachable:
        return QStringLiteral("“%1”没有加入安装任务：连不上游戏市场。请检查网络连接，稍后再点“安装”。").arg(name);
    case Failure::Icon:
        return QStringLiteral("“%1”没有加入安装任务：取不到游戏的图标。游戏市场可能暂时有问题，请稍后再点“安装”。")
            .arg(name);
    case Failure::Address:
        break;
    }
    // Address is giveUp's default, so every failure in genApk ends with this text.
    return QStringLiteral("“%1”没有加入安装任务：找不到游戏安装包的下载地址。游戏市场可能暂时有问题，请稍后再点“安装”。")
        .arg(name);
}

void InstallData::requestApk(const QUrl &url)
{
    QNetworkRequest request(url);
    // Each "Location" is looked at here: the APK's own address is what the
    // queue needs, and the file itself is not fetched twice.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(requestTimeoutMs());
    m_apkReply = m_manager->get(request);
    // The headers are all that is read; the body (possibly the APK itself)
    // is not downloaded here.
    connect(m_apkReply, &QNetworkReply::metaDataChanged, this, &InstallData::genApk);
    // metaDataChanged brings the status and Location as soon as headers arrive; finished covers
    // replies that end with no usable headers. genApk clears m_apkReply on its first real run, so
    // the later signal does nothing.
    connect(m_apkReply, &QNetworkReply::finished, this, &InstallData::genApk);
}

void InstallData::genIcon()
{
    QNetworkReply *reply = m_iconReply;
    if (!reply || m_finished)
        return;
    // Cleared before any giveUp so that giveUp's abort loop skips this reply, which is already
    // finished and scheduled for deletion.
    m_iconReply = nullptr;
    reply->deleteLater();
    // Reading one byte past the cap separates a body at the cap from a larger one: 1048576 bytes
    // are kept, 1048577 read means too large.
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->read(kMaxIconBytes + 1) : QByteArray();
    if (body.isEmpty() || body.size() > kMaxIconBytes) {
        giveUp(QStringLiteral("no icon from %1 (%2)").arg(m_iconUrl, reply->errorString()), Failure::Icon);
        return;
    }
    m_app.icon = body;
    m_iconDone = true;
    check();
}

void InstallData::genApk()
{
    QNetworkReply *reply = m_apkReply;
    if (!reply || m_finished)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && !reply->isFinished())
        return;  // nothing known yet
    m_apkReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    const QByteArray location = reply->rawHeader("Location");
    const QUrl asked = reply->url();
    const bool failed = reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError;
    reply->abort();
    reply->deleteLater();

    if (location.isEmpty()) {
        // An address that already names the APK needs no redirect.
        if (!failed && status.toInt() >= 200 && status.toInt() < 300 && apkHop(asked) == ApkHop::Apk) {
            m_app.downloadUrl = asked.toString();
            check();
            return;
        }
        qDebug().noquote() << QStringLiteral("not got apk download url: %1").arg(m_apkUrl);
        giveUp(QStringLiteral("no download address from %1 (status %2)").arg(asked.toString()).arg(status.toInt()));
        return;
    }
    const QUrl next = asked.resolved(QUrl(QString::fromUtf8(location)));
    switch (apkHop(next)) {
    case ApkHop::Refuse:
        giveUp(QStringLiteral("redirect to a non-web address %1").arg(next.toString()));
        return;
    case ApkHop::Apk:
        m_app.downloadUrl = next.toString();
        check();
        return;
    case ApkHop::Follow:
        break;
    }
    qDebug().noquote() << QStringLiteral("not got apk download url: %1").arg(m_apkUrl);
    // With kMaxRedirects at 10, the eleventh Follow gives up, so at most eleven address requests
    // are made.
    if (++m_redirects > kMaxRedirects) {
        giveUp(QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
        return;
    }
    requestApk(next);
}

void InstallData::check()
{
    // Whichever of genIcon and genApk finishes second passes this test and triggers ready.
    if (m_finished || !m_iconDone || apkHop(QUrl(m_app.downloadUrl)) != ApkHop::Apk)
        return;
    m_finished = true;
    emit ready(m_app);
    deleteLater();
}

void InstallData::giveUp(const QString &why, Failure failure)
{
    if (m_finished)
        return;
    m_finished = true;
    qWarning() << "game not queued:" << m_app.appName << why;
    // BadLink stays, since no request was made then; any other failure after a connection error is
    // shown as Unreachable.
    if (m_unreachable && failure != Failure::BadLink)
        failure = Failure::Unreachable;
    for (QNetworkReply *reply : {m_iconReply.data(), m_apkReply.data()}) {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
    }
    emit failed(m_app.appName, failureMessage(m_app.appName, failure));
    deleteLater();
}
