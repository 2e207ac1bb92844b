/*
 * Checks the market for a newer client and, once the user accepts, downloads, checks and starts
 * its installer. start sends the version question; checkUpdate parses the answer and shows the
 * offer dialog, whose ok runs update. update streams the download through readyRead into a file in
 * a private folder, and updateDo judges the transfer and may fetch a signature. checkAndStart then
 * hashes a copy, gets a verdict from installerVerdict, and either starts the installer, offers the
 * download page or shows a failure notice. Each of the three reply pointers is non-null only while
 * its request runs, and each stage bails out when its pointer is already set or already cleared.
 */
#include "prefs/updateapplication.h"

#include "app/replylimit.h"

#include "app/market.h"
#include "app/installedprogram.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "platform/desktopshell.h"
#include "prefs/installersignature.h"
#include "widgets/messagedlg.h"
#include "prefs/updatedlg.h"
#include "prefs/updatetipdlg.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
// The version answer is a small map; an installer beyond this is no installer of ours.
constexpr qint64 maxAnswerBytes = 1 << 20;
// 2^30 bytes, 1 GiB; readyRead aborts the transfer as soon as the running total goes past it.
constexpr qint64 maxInstallerBytes = qint64(1) << 30;
// A signature file is 64 bytes, or their text.
constexpr qint64 maxSignatureBytes = 4096;
// Thirty seconds without data before the version request gives up.
constexpr int versionRequestLimitMs = 30000;
constexpr int signatureRequestLimitMs = 30000;
// checkAndStart reads the download in 1 MiB steps, so even a 1 GiB installer is hashed and copied
// in at most 1024 reads and is never held in memory whole.
constexpr qint64 copyChunk = 1 << 20;

QString clientTypeValue() { return QStringLiteral("QMX_PC"); }

QString updateFolderPrefix() { return QStringLiteral("update-"); }

// Where this download's private folders are made.
QString updateParentFolder()
{
    // The result of mkpath is not checked; if the folder is missing, the QTemporaryDir in
    // prepareFolder is not valid and prepareFolder returns false.
    const QString folder = dataFilePath(QStringLiteral("tmp"));
    QDir().mkpath(folder);
    return folder;
}
} // namespace

// The built-in key decides how much an update can be trusted: with an empty key, update refuses
// any road that is not all HTTPS, and updateDo never fetches a signature.
UpdateApplication::UpdateApplication(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_publicKey(builtInUpdateKey())
{
}

UpdateApplication::~UpdateApplication()
{
    delete m_tip;
    // Nothing may report back into an object that is going away.
    for (QNetworkReply *reply : {m_downloadReply.data(), m_versionReply.data(), m_signatureReply.data()}) {
        // Disconnecting before abort matters: abort emits finished at once, which would otherwise
        // run checkUpdate, updateDo or the signature lambda on an object being destroyed.
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    // An open file means a download is still under way; its partial file and folder are removed
    // with it.
    if (m_file.isOpen()) {
        m_file.close();
        removeFolder();
    }
}

UpdateTipDlg *UpdateApplication::offerDialog() const { return m_tip; }
UpdateDlg *UpdateApplication::progressDialog() const { return m_progress; }
MessageDlg *UpdateApplication::noticeDialog() const { return m_notice; }

void UpdateApplication::start()
{
    // m_versionReply is cleared in checkUpdate, so a new question is accepted once the previous
    // answer has been handled.
    if (m_versionReply)
        return; // one question at a time
    const QUrl url(marketUrl(QStringLiteral("webservice/rest/version/client/1000")));
    QNetworkRequest request(url);
    request.setRawHeader("vc", QByteArray::number(clientVersionCode));
    request.setRawHeader("x-client-type", clientTypeValue().toLatin1());
    request.setTransferTimeout(versionRequestLimitMs);
    // The road starts with the asked URL; each redirect is added as it happens and the final URL
    // in checkUpdate, and checkAndStart joins it to the download road so the verdict can see every
    // hop.
    m_answerHops = {url};
    m_versionReply = m_network->get(request);
    QNetworkReply *reply = m_versionReply;
    // A version answer is a few hundred bytes: a flood is cut off, not buffered.
    limitReply(reply, maxAnswerBytes);
    connect(reply, &QNetworkReply::redirected, this, [this](const QUrl &to) { m_answerHops << to; });
    connect(reply, &QNetworkReply::finished, this, &UpdateApplication::checkUpdate);
}

void UpdateApplication::checkUpdate()
{
    QNetworkReply *reply = m_versionReply;
    if (!reply)
        return;
    // Cleared before anything else, so start can be called again; deleteLater because this runs
    // inside the reply's own finished signal.
    m_versionReply = nullptr;
    reply->deleteLater();
    m_answerHops << reply->url();
    const QByteArray raw = reply->read(maxAnswerBytes);
    const QString body = QString::fromUtf8(raw);
    qDebug().noquote() << QStringLiteral("update info:\"%1\"").arg(logExcerpt(raw));
    // An answer cut off at the limit is never parsed, so it takes the same path as a broken one.
    const VersionAnswer answer = replyOverLimit(reply) ? VersionAnswer() : parseVersionAnswer(raw);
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
    m_answer = answer;
    // The plan depends on whether the running binary is part of a Debian package install; it gives
    // the installer URL, the signature URL, the page URL and the kind of file.
    m_plan = updatePlan(answer, isDebianPackageInstall(QCoreApplication::applicationFilePath()));
    downloadUrl = m_plan.url.toString();
    delete m_tip;
    m_tip = new UpdateTipDlg;
    m_tip->setAttribute(Qt::WA_DeleteOnClose);
    m_tip->setVersion(QString::number(answer.versionCode));
    m_tip->setUpdateInfo(answer.description);
    // Ok starts the download through update; cancel only passes on cancelUpdate.
    connect(m_tip, &Dialog::ok, this, &UpdateApplication::update);
    connect(m_tip, &Dialog::cancel, this, &UpdateApplication::cancel);
    m_tip->show();
}

void UpdateApplication::cancel()
{
    emit cancelUpdate();
}

// A private folder for this download, made by mkdtemp (mode 0700): no other
// user can put a file where the check and the run look. Folders of earlier
// downloads of this program go first.
bool UpdateApplication::prepareFolder()
{
    // removeFolder drops this object's own earlier folder; the loop then clears update-* folders
    // left by other runs. NoSymLinks keeps a symlink named like one from being followed into
    // removal.
    removeFolder();
    const QString parent = updateParentFolder();
    const QFileInfoList old = QDir(parent).entryInfoList({updateFolderPrefix() + QLatin1Char('*')},
                                                         QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &info : old)
        QDir(info.absoluteFilePath()).removeRecursively();
    QTemporaryDir folder(QDir(parent).filePath(updateFolderPrefix() + QStringLiteral("XXXXXX")));
    if (!folder.isValid()) {
        qWarning().noquote() << "update folder cannot be made in" << parent << "-" << folder.errorString();
        return false;
    }
    // Kept after the QTemporaryDir goes out of scope; removeFolder deletes it later.
    folder.setAutoRemove(false);
    m_folder = folder.path();
    return true;
}

void UpdateApplication::removeFolder()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
    m_folder.clear();
}

void UpdateApplication::update()
{
    if (m_downloadReply || m_signatureReply)
        return;
    // updateState(true) is sent even when the user is only sent to the download page.
    emit updateState(true);
    // Without a key, a download over plain HTTP can never be vouched for:
    // fetching it would only waste the user's time.
    if (m_plan.kind == UpdatePlan::ByHand || (m_publicKey.isEmpty() && !allHttps(m_answerHops))) {
        qWarning().noquote() << "update not downloaded: nothing could vouch for it"
                             << (m_plan.kind == UpdatePlan::ByHand ? "(no file for this kind of install)" : "");
        offerDownloadPage();
        return;
    }
    m_received = 0;
    m_tooLarge = false;
    m_downloadOk = false;
    m_timedOut = false;
    m_signature.clear();
    // If the folder or file cannot be made, the download still runs, but readyRead discards every
    // byte and updateDo counts the download as failed, so the verdict reports it.
    m_writeFailed = !prepareFolder();
    if (!m_writeFailed) {
        m_file.setFileName(QDir(m_folder).filePath(QStringLiteral("download")));
        // NewOnly refuses a file that already exists at that path.
        m_writeFailed = !m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (m_writeFailed)
        qWarning() << "installer file cannot be written:" << m_file.fileName();

    delete m_progress;
    m_progress = new UpdateDlg;
    m_progress->setAttribute(Qt::WA_DeleteOnClose);

    const QUrl url = m_plan.url;
    m_downloadHops = {url};
    QNetworkRequest request(url);
    // This redirect policy refuses a move from HTTPS to HTTP, so the download road cannot drop to
    // plain HTTP part way.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Counts time without any data, not the whole transfer.
    request.setTransferTimeout(m_stallLimitMs);
    m_downloadReply = m_network->get(request);
    connect(m_downloadReply, &QNetworkReply::redirected, this, [this](const QUrl &to) { m_downloadHops << to; });
    connect(m_downloadReply, &QNetworkReply::readyRead, this, &UpdateApplication::readyRead);
    connect(m_downloadReply, &QNetworkReply::downloadProgress, m_progress.data(), &UpdateDlg::downloadProgress);
    connect(m_downloadReply, &QNetworkReply::finished, this, &UpdateApplication::updateDo);
    // With a modal dialog, exec runs a nested event loop until updateDo calls done(0).
    if (m_modalProgress)
        m_progress->exec();
    else
        m_progress->show();
}

void UpdateApplication::readyRead()
{
    if (!m_downloadReply)
        return;
    // The data is read even when it will be discarded, so the reply does not keep buffering it.
    const QByteArray data = m_downloadReply->readAll();
    if (m_tooLarge || m_writeFailed)
        return;
    m_received += data.size();
    // Example: after 600 MiB and then 500 MiB arrive, the total is 1100 MiB, above 1024 MiB; the
    // transfer is aborted and the second block is never written.
    if (m_received > maxInstallerBytes) {
        m_tooLarge = true;
        // abort makes the reply finish, so updateDo runs next and sees m_tooLarge.
        m_downloadReply->abort();
        return;
    }
    if (m_file.write(data) != data.size())
        m_writeFailed = true;
}

void UpdateApplication::updateDo()
{
    QNetworkReply *reply = m_downloadReply;
    if (!reply)
        return;
    // Collects any bytes still buffered before the reply is released.
    readyRead();
    m_downloadReply = nullptr;
    reply->deleteLater();
    m_downloadHops << reply->url();
    m_file.close();
    if (m_progress)
        m_progress->done(0);

    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing Content-Length counts as whole; with a header of 5000 and 4096 bytes received, the
    // download is not ok.
    const bool whole = !announced.isValid() || announced.toLongLong() == m_received;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means the reply carried no HTTP status attribute.
    m_downloadOk = reply->error() == QNetworkReply::NoError && !m_tooLarge && !m_writeFailed && whole
                   && (status == 0 || status == 200);
    // A transfer timeout ends as OperationCanceledError, as does the size abort, hence the
    // m_tooLarge test.
    m_timedOut = reply->error() == QNetworkReply::OperationCanceledError && !m_tooLarge;
    qDebug().noquote() << QStringLiteral("update download finished: %1 bytes, status %2, error \"%3\"")
                              .arg(m_received)
                              .arg(status)
                              .arg(reply->error() == QNetworkReply::NoError ? QString() : reply->errorString());
    // Without a good download, a key or a signature URL, no signature is fetched, and
    // checkAndStart still gives its verdict.
    if (!m_downloadOk || m_publicKey.isEmpty() || m_plan.signatureUrl.isEmpty()) {
        checkAndStart();
        return;
    }
    QNetworkRequest request(m_plan.signatureUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(signatureRequestLimitMs);
    m_signatureReply = m_network->get(request);
    limitReply(m_signatureReply, maxSignatureBytes);
    connect(m_signatureReply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *sig = m_signatureReply;
        if (!sig)
            return;
        m_signatureReply = nullptr;
        sig->deleteLater();
        const int sigStatus = sig->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a complete 200 answer within the limit counts as a signature; any other answer
        // leaves m_signature empty, that is absent.
        if (sig->error() == QNetworkReply::NoError && sigStatus == 200 && !replyOverLimit(sig)) {
            m_signature = sig->read(maxSignatureBytes);
        } else {
            qDebug().noquote() << "no installer signature at" << sig->url().toString() << "- status" << sigStatus
                               << (replyOverLimit(sig) ? QStringLiteral("(too large)") : sig->errorString());
            // A flood is a signature that does not verify, not a missing one.
            if (replyOverLimit(sig))
                m_signature = QByteArrayLiteral("oversized");
        }
        checkAndStart();
    });
}

// Reads the download once: into the checks and into the copy that runs, so
// that what runs is exactly what was checked, whatever happens to the
// downloaded file afterwards.
void UpdateApplication::checkAndStart()
{
    const QString downloaded = m_file.fileName();
    // A package keeps a .deb name for the package tool; anything else is run as is.
    const QString runPath = QDir(m_folder).filePath(m_plan.kind == UpdatePlan::DebianPackage
                                                        ? QStringLiteral("lumbra-update.deb")
                                                        : QStringLiteral("install"));
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    QCryptographicHash sha512(QCryptographicHash::Sha512);
    bool copied = false;
    if (m_downloadOk) {
        QFile source(downloaded);
        QFile copy(runPath);
        if (source.open(QIODevice::ReadOnly)
            && copy.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            copied = true;
            qint64 total = 0;
            while (copied) {
                const QByteArray chunk = source.read(copyChunk);
                if (chunk.isEmpty())
                    break;
                total += chunk.size();
                sha256.addData(chunk);
                sha512.addData(chunk);
                copied = copy.write(chunk) == chunk.size();
            }
            // The copy holds what arrived, no more and no less.
            copied = copied && source.error() == QFileDevice::NoError && total == m_received && copy.flush();
        }
        copy.close();
        if (!copied)
            qWarning().noquote() << "installer copy failed:" << source.errorString() << copy.errorString();
    }
    InstallerEvidence evidence;
    evidence.downloadOk = m_downloadOk && copied;
    evidence.expectedSha256 = m_answer.sha256;
    evidence.actualSha256 = QString::fromLatin1(sha256.result().toHex());
    evidence.hops = m_answerHops + m_downloadHops;
    // With no signature bytes, evidence.signature keeps its default, logged as absent.
    if (!m_signature.isEmpty()) {
        const bool good =
            verifyInstallerSignature(m_publicKey, sha512.result(), decodeInstallerSignature(m_signature));
        evidence.signature = good ? SignatureCheck::Good : SignatureCheck::Bad;
    }
    const InstallerVerdict verdict = installerVerdict(evidence);
    QStringList road;
    for (const QUrl &hop : std::as_const(evidence.hops))
        road << hop.toString();
    qDebug().noquote() << "update check: sha256" << evidence.actualSha256 << "signature"
                       << (evidence.signature == SignatureCheck::Good  ? "good"
                           : evidence.signature == SignatureCheck::Bad ? "bad"
                                                                       : "absent")
                       << "road" << road.join(QLatin1String(" -> ")) << "verdict" << int(verdict);
    // Listeners get the path before the file is removed; from then on only the checked copy
    // remains.
    emit installerChecked(downloaded);
    QFile::remove(downloaded);

    // An unverified installer is never run: its folder goes and the user is sent to the download
    // page instead.
    if (verdict == InstallerVerdict::Unverified) {
        removeFolder();
        offerDownloadPage();
        return;
    }
    if (verdict != InstallerVerdict::Start) {
        QString text = installerVerdictMessage(verdict);
        // A timed-out download gets its own message in place of the general download-failed text.
        if (verdict == InstallerVerdict::DownloadFailed && m_timedOut)
            text = QStringLiteral("更新程序下载超时，请检查网络后重试");
        fail(text);
        return;
    }
    // The folder is kept after a successful start, since the detached installer still uses the
    // copy.
    if (!startInstaller(runPath)) {
        fail(QStringLiteral("无法启动更新程序，请稍后重试"));
        return;
    }
    emit installerStarted(runPath);
}

bool UpdateApplication::startInstaller(const QString &path)
{
    qDebug().noquote() << "starting installer" << path;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (m_plan.kind == UpdatePlan::DebianPackage) {
        // The package tool installs it; the downloaded file itself never runs.
        QStringList command = debInstallCommand(path);
        if (pkexec.isEmpty())
            return false;
        command.removeFirst();
        return QProcess::startDetached(pkexec, command);
    }
    // The installer is first started directly and only goes through pkexec when that start fails.
    if (QProcess::startDetached(path, {}))
        return true;
    // Where the installer needs administrator rights, the system asks for them.
    if (pkexec.isEmpty())
        return false;
    return QProcess::startDetached(pkexec, {path});
}

void UpdateApplication::offerDownloadPage()
{
    const QString text = installerVerdictMessage(InstallerVerdict::Unverified, m_answer.versionCode);
    qWarning().noquote() << "update not installed: no signature or HTTPS road vouches for it; offering"
                         << m_plan.pageUrl.toString();
    delete m_notice;
    m_notice = new MessageDlg;
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    m_notice->setCaption(QStringLiteral("发现新版本"));
    m_notice->setMessage(text);
    const QUrl page = m_plan.pageUrl;
    // Without a page URL the notice has only its ok button; with one, ok opens the page in the
    // desktop browser.
    if (page.isEmpty()) {
        m_notice->hideCancelButton();
    } else {
        m_notice->okPushButton()->setText(QStringLiteral("打开下载页面"));
        connect(m_notice, &Dialog::ok, this, [page] { DesktopShell::openUrl(page.toString()); });
    }
    m_notice->show();
    emit updateFailed(text);
}

void UpdateApplication::fail(const QString &text)
{
    qWarning().noquote() << "update not installed:" << text;
    // The folder goes first, so no checked copy outlives a failed attempt.
    removeFolder();
    delete m_notice;
    m_notice = new MessageDlg;
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    m_notice->setMessage(text);
    m_notice->hideCancelButton();
    m_notice->show();
    emit updateFailed(text);
}
