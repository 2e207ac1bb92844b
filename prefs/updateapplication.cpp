#include "prefs/updateapplication.h"

#include "app/replylimit.h"

#include "app/market.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "ui/messagedlg.h"
#include "ui/updatedlg.h"
#include "ui/updatetipdlg.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>

namespace {
// The version answer is a small map; an installer beyond this is no installer of ours.
constexpr qint64 maxAnswerBytes = 1 << 20;
constexpr qint64 maxInstallerBytes = qint64(1) << 30;
constexpr int versionRequestLimitMs = 30000;

QString clientTypeValue() { return QStringLiteral("QMX_PC"); }
} // namespace

UpdateApplication::UpdateApplication(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

UpdateApplication::~UpdateApplication()
{
    delete m_tip;
    // Nothing may report back into an object that is going away.
    if (m_downloadReply) {
        m_downloadReply->disconnect(this);
        m_downloadReply->abort();
    }
    if (m_versionReply) {
        m_versionReply->disconnect(this);
        m_versionReply->abort();
    }
}

UpdateTipDlg *UpdateApplication::offerDialog() const { return m_tip; }
UpdateDlg *UpdateApplication::progressDialog() const { return m_progress; }

QString UpdateApplication::installerPath()
{
    static const QString path = [] {
        const QString folder = dataFilePath(QStringLiteral("tmp"));
        QDir().mkpath(folder);
        return QDir(folder).filePath(QStringLiteral("install"));
    }();
    return path;
}

void UpdateApplication::start()
{
    if (m_versionReply)
        return; // one question at a time
    QNetworkRequest request(QUrl(marketUrl(QStringLiteral("webservice/rest/version/client/1000"))));
    request.setRawHeader("vc", QByteArray::number(clientVersionCode));
    request.setRawHeader("x-client-type", clientTypeValue().toLatin1());
    request.setTransferTimeout(versionRequestLimitMs);
    m_versionReply = m_network->get(request);
    QNetworkReply *reply = m_versionReply;
    // A version answer is a few hundred bytes: a flood is cut off, not buffered.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxAnswerBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &UpdateApplication::checkUpdate);
}

void UpdateApplication::checkUpdate()
{
    QNetworkReply *reply = m_versionReply;
    if (!reply)
        return;
    m_versionReply = nullptr;
    reply->deleteLater();
    const QByteArray raw = reply->read(maxAnswerBytes);
    const QString body = QString::fromUtf8(raw);
    qDebug().noquote() << QStringLiteral("update info:\"%1\"").arg(logExcerpt(raw));
    const VersionAnswer answer = parseVersionAnswer(raw);
    if (!answer.parsed) {
        if (reply->error() != QNetworkReply::NoError)
            qWarning() << "version request failed:" << reply->errorString();
        reportError(QStringLiteral("not got update pc software: %1").arg(body));
        emit updateState(false);
        return;
    }
    if (!answer.isNewer()) {
        emit updateState(false);
        return;
    }
    downloadUrl = answer.downloadUrl;
    m_expectedSha256 = answer.sha256;
    delete m_tip;
    m_tip = new UpdateTipDlg;
    m_tip->setAttribute(Qt::WA_DeleteOnClose);
    m_tip->setVersion(QString::number(answer.versionCode));
    m_tip->setUpdateInfo(answer.description);
    connect(m_tip, &Dialog::ok, this, &UpdateApplication::update);
    connect(m_tip, &Dialog::cancel, this, &UpdateApplication::cancel);
    m_tip->show();
}

void UpdateApplication::cancel()
{
    emit cancelUpdate();
}

void UpdateApplication::update()
{
    if (m_downloadReply)
        return;
    emit updateState(true);
    const QString path = installerPath();
    QFile::remove(path);
    m_file.setFileName(path);
    m_hash.reset();
    m_received = 0;
    m_tooLarge = false;
    m_writeFailed = !m_file.open(QIODevice::WriteOnly);
    if (m_writeFailed)
        qWarning() << "installer file cannot be written:" << path;

    delete m_progress;
    m_progress = new UpdateDlg;
    m_progress->setAttribute(Qt::WA_DeleteOnClose);

    const QUrl url(downloadUrl);
    m_allHttps = url.scheme() == QLatin1String("https");
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Counts time without any data, not the whole transfer.
    request.setTransferTimeout(m_stallLimitMs);
    m_downloadReply = m_network->get(request);
    connect(m_downloadReply, &QNetworkReply::redirected, this, [this](const QUrl &to) {
        if (to.scheme() != QLatin1String("https"))
            m_allHttps = false;
    });
    connect(m_downloadReply, &QNetworkReply::readyRead, this, &UpdateApplication::readyRead);
    connect(m_downloadReply, &QNetworkReply::downloadProgress, m_progress.data(), &UpdateDlg::downloadProgress);
    connect(m_downloadReply, &QNetworkReply::finished, this, &UpdateApplication::updateDo);
    if (m_modalProgress)
        m_progress->exec();
    else
        m_progress->show();
}

void UpdateApplication::readyRead()
{
    if (!m_downloadReply)
        return;
    const QByteArray data = m_downloadReply->readAll();
    if (m_tooLarge || m_writeFailed)
        return;
    m_received += data.size();
    if (m_received > maxInstallerBytes) {
        m_tooLarge = true;
        m_downloadReply->abort();
        return;
    }
    m_hash.addData(data);
    if (m_file.write(data) != data.size())
        m_writeFailed = true;
}

void UpdateApplication::updateDo()
{
    QNetworkReply *reply = m_downloadReply;
    if (!reply)
        return;
    readyRead();
    m_downloadReply = nullptr;
    reply->deleteLater();
    m_file.close();
    if (m_progress)
        m_progress->done(0);

    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool whole = !announced.isValid() || announced.toLongLong() == m_received;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool downloadOk = reply->error() == QNetworkReply::NoError && !m_tooLarge && !m_writeFailed && whole
                            && (status == 0 || status == 200);
    const QString actual = QString::fromLatin1(m_hash.result().toHex());
    const InstallerVerdict verdict = installerVerdict(downloadOk, m_expectedSha256, actual, m_allHttps);
    qDebug().noquote() << QStringLiteral("update download finished: %1 bytes, status %2, error \"%3\", sha256 %4")
                              .arg(m_received)
                              .arg(status)
                              .arg(reply->error() == QNetworkReply::NoError ? QString() : reply->errorString(), actual);
    if (verdict != InstallerVerdict::Start) {
        QString text = installerVerdictMessage(verdict);
        if (reply->error() == QNetworkReply::OperationCanceledError && !m_tooLarge)
            text = QStringLiteral("更新程序下载超时，请检查网络后重试");
        fail(text);
        return;
    }
    const QString path = m_file.fileName();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!startInstaller(path)) {
        fail(QStringLiteral("无法启动更新程序，请稍后重试"));
        return;
    }
    emit installerStarted(path);
}

bool UpdateApplication::startInstaller(const QString &path)
{
    qDebug().noquote() << "starting installer" << path;
    if (QProcess::startDetached(path, {}))
        return true;
    // Where the installer needs administrator rights, the system asks for them.
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return false;
    return QProcess::startDetached(pkexec, {path});
}

void UpdateApplication::fail(const QString &text)
{
    qWarning().noquote() << "update not installed:" << text;
    QFile::remove(m_file.fileName());
    auto *notice = new MessageDlg;
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setMessage(text);
    notice->hideCancelButton();
    notice->show();
    emit updateFailed(text);
}
