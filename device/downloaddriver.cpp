/*
 * Drives the driver wizard. begin() asks the market for information about the device's ids, and
 * netFinished takes a download URL and checksum from the answer. Once form1 is accepted, showForm2
 * and download() stream the file to disk. readyFinished then starts the thread, and run() checks
 * the checksum and installs. Every path, whether finished, failed or cancelled, ends in doneDo or
 * cancel. Both are guarded by m_finishDone, so over() is emitted once per flow. The forms are held
 * by QPointer and can be removed with deleteLater at any point.
 */
#include "device/downloaddriver.h"

#include "app/replylimit.h"

#include "app/downloadsettings.h"
#include "app/json.h"
#include "app/market.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "device/driverpackage.h"
#include "device/phone.h"
#include "device/phoneinstalldriver1form.h"
#include "device/phoneinstalldriver2form.h"
#include "device/usbdevicematch.h"
#include "platform/driverinstaller.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {
// An INF is a text of some kilobytes; a larger one is not read whole.
constexpr qint64 maxInfBytes = 4 << 20;

// Compares the scheme case-insensitively, so "HTTPS" counts as https.
bool isHttps(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }
} // namespace

DownloadDriver::DownloadDriver(QObject *parent)
    : QThread(parent)
    , m_installsDrivers(DriverInstaller::available())
{
    // The manager is parented to this object. Its finished signal fires for the download reply
    // too, which is why netFinished filters by reply.
    m_network = new QNetworkAccessManager(this);
    // Form1 has no parent. It is freed by deleteLater in doneDo or cancel, or by the destructor;
    // the QPointer becomes null once it is gone.
    m_form1 = new PhoneInstallDriver1Form;
    connect(m_form1, &PhoneInstallDriver1Form::ok, this, &DownloadDriver::showForm2);
    connect(m_form1, &PhoneInstallDriver1Form::cancel, this, &DownloadDriver::cancel);
    connect(m_network, &QNetworkAccessManager::finished, this, &DownloadDriver::netFinished);
}

DownloadDriver::~DownloadDriver()
{
    // Set first so that showForm2, download and readyFinished return at once if a queued signal
    // reaches them during teardown.
    m_finishDone = true;
    if (m_reply)
        m_reply->abort();
    if (m_infoReply)
        m_infoReply->abort();
    // Blocks until a running installation ends, because run() still uses m_filePath and the notes.
    wait();
    delete m_form1;
    delete m_form2;
}

PhoneInstallDriver1Form *DownloadDriver::form1() const { return m_form1; }
PhoneInstallDriver2Form *DownloadDriver::form2() const { return m_form2; }

// Builds the market endpoint with the three values added as the query items vid, pid and os, in
// that order.
QUrl DownloadDriver::driverInfoUrl(const QString &vendorId, const QString &productId, const QString &os)
{
    QUrl url(marketUrl(QStringLiteral("webservice/rest/1.0/misc/drive")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("vid"), vendorId);
    query.addQueryItem(QStringLiteral("pid"), productId);
    query.addQueryItem(QStringLiteral("os"), os);
    url.setQuery(query);
    return url;
}

// For example ".../..setup\x.zip" becomes "setup_x.zip": the backslash is replaced and the leading
// dots are stripped. A URL with no file name gives "driver.bin". The result is cut to 200
// characters.
QString DownloadDriver::downloadFileName(const QUrl &url)
{
    QString name = url.fileName(QUrl::FullyDecoded);
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("driver.bin") : name.left(200);
}

void DownloadDriver::begin(const QString &hardwareId)
{
    qDebug().noquote() << QStringLiteral("start install device: \"%1\"").arg(hardwareId);
    m_hardwareId = hardwareId;
    UsbDeviceMatch::parseIds(hardwareId, &m_vendorId, &m_productId);
    // With the phone already connected no driver is needed, and the flow ends before any form is
    // shown.
    if (Phone::instance().isConnected()) {
        qDebug() << "DownloadDriver::showForm2 aleardy connected";
        emit over();
        return;
    }
    if (!m_installsDrivers && m_form1) {
        // A package made for another system would only be downloaded to be
        // refused: what the phone needs here is on the phone and in udev.
        qDebug() << "no driver is installed on this system, showing the help instead";
        // Rewiring ok to cancel makes form1 a help page: accepting it ends the flow instead of
        // opening form2.
        disconnect(m_form1, &PhoneInstallDriver1Form::ok, this, &DownloadDriver::showForm2);
        connect(m_form1, &PhoneInstallDriver1Form::ok, this, &DownloadDriver::cancel);
        m_form1->showSystemHelp(m_vendorId);
        m_form1->show();
        return;
    }
    const QUrl url = driverInfoUrl(m_vendorId, m_productId, osName());
    qDebug().noquote() << "driver info request:" << url.toString();
    // Starts from the request URL. recordRedirect and netFinished can only lower this flag, never
    // raise it.
    m_infoHttps = isHttps(url);
    QNetworkRequest request(url);
    request.setTransferTimeout(infoTimeoutMs);
    m_infoReply = m_network->get(request);
    // The answer is a small map: it is cut off while it arrives, never held whole.
    limitReply(m_infoReply, maxInfoBytes);
    connect(m_infoReply, &QNetworkReply::redirected, this, &DownloadDriver::recordRedirect);
    // Checked again after the request was sent. Form1 is only shown while the phone is still
    // missing.
    if (!Phone::instance().isConnected() && m_form1) {
        m_form1->setWindowModality(Qt::ApplicationModal);
        m_form1->show();
    }
}

// sender() tells which reply was redirected; any reply other than the info reply counts as the
// download. A redirect to https leaves the flag unchanged, while one step over plain http clears
// it for good.
void DownloadDriver::recordRedirect(const QUrl &url)
{
    if (isHttps(url))
        return;
    if (sender() == m_infoReply)
        m_infoHttps = false;
    else
        m_downloadHttps = false;
}

void DownloadDriver::netFinished(QNetworkReply *reply)
{
    if (!reply || reply != m_infoReply)
        return;
    reply->deleteLater();
    // Reads at most maxInfoBytes even if more were buffered.
    const QByteArray body = reply->read(maxInfoBytes);
    qDebug().noquote() << "got driver info:" + logExcerpt(body);
    if (replyOverLimit(reply)) {
        qWarning().noquote() << "driver info answer larger than" << maxInfoBytes << "bytes; cut off";
        finishWith(QStringLiteral("市场返回的驱动信息过大（超过 %1 KB），已停止读取，没有下载驱动。请稍后重新连接手机再试。")
                       .arg(maxInfoBytes / 1024));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "driver info request failed:" << reply->errorString();
        // A failed request only logs. m_downloadUrl stays empty, so download() never starts.
        return;
    }
    if (!isHttps(reply->url()))
        m_infoHttps = false;
    bool ok = false;
    const QVariantMap answer = Json::parse(QString::fromUtf8(body), ok).toMap();
    const QUrl url(answer.value(QStringLiteral("download_url")).toString());
    const QString scheme = url.scheme().toLower();
    // Only http and https links are accepted. A parse failure, an invalid URL or a scheme such as
    // ftp or file stops here.
    if (!ok || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning() << "driver info without a usable download_url";
        return;
    }
    m_downloadUrl = url.toString();
    // The checksum may be absent. mayInstall then requires that every request step used https.
    m_expectedSha256 = answer.value(QStringLiteral("sha256")).toString();
    // The info answer and the user's click on form1 can come in either order. download() returns
    // early until both m_form2 and m_downloadUrl exist, and m_downloadStarted makes sure only one
    // download starts.
    download();
}

void DownloadDriver::showForm2()
{
    if (m_finishDone)
        return;
    m_form2 = new PhoneInstallDriver2Form;
    connect(m_form2, &PhoneInstallDriver2Form::cancelForm2, this, &DownloadDriver::cancelForm2);
    download();
    m_form2->setWindowModality(Qt::ApplicationModal);
    m_form2->show();
}

void DownloadDriver::download()
{
    QMutexLocker lock(&m_downloadMutex);
    if (m_downloadStarted || !m_form2 || m_downloadUrl.isEmpty() || m_finishDone)
        return;
    m_downloadStarted = true;
    const QUrl url(m_downloadUrl);
    const QString folder = DownloadSettings::instance()->downloadPath;
    const QString name = downloadFileName(url);
    // Never write over (and later delete) a file the user keeps there.
    QString target = QDir(folder).filePath(name);
    // If "driver.zip" exists, the names tried are "1(driver.zip)", "2(driver.zip)" and so on, up
    // to 999. If all of them exist, the NewOnly open below fails.
    for (int n = 1; QFileInfo::exists(target) && n < 1000; ++n)
        target = QDir(folder).filePath(QStringLiteral("%1(%2)").arg(n).arg(name));
    m_filePath = target;
    qDebug() << "startDownload:\t" << "url_:" << m_downloadUrl << m_form2 << "fileName:" << m_filePath;
    m_file.setFileName(m_filePath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning().noquote() << "cannot write the driver file" << m_filePath << m_file.errorString();
        // The lock is released before finishWith, so doneDo's signals are not sent while
        // m_downloadMutex is held.
        lock.unlock();
        finishWith(QStringLiteral("无法保存驱动文件，请检查下载目录是否可写。"));
        return;
    }
    m_downloadHttps = isHttps(url);
    QNetworkRequest request(url);
    request.setTransferTimeout(downloadIdleTimeoutMs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::redirected, this, &DownloadDriver::recordRedirect);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadDriver::readyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadDriver::readyFinished);
    connect(m_reply, &QNetworkReply::finished, m_form2, &PhoneInstallDriver2Form::finished);
    connect(m_reply, &QNetworkReply::downloadProgress, m_form2, &PhoneInstallDriver2Form::downloadProgress);
}

void DownloadDriver::readyRead()
{
    if (!m_reply || !m_file.isOpen())
        return;
    const QByteArray data = m_reply->readAll();
    // The size is checked before writing. For example, a 20-byte chunk arriving when the file is
    // 10 bytes short of the cap aborts the reply and nothing from it is written. The abort then
    // reaches readyFinished as an error, which deletes the file.
    if (m_file.size() + data.size() > maxDownloadBytes) {
        qWarning() << "driver download larger than" << maxDownloadBytes << "bytes, given up";
        m_reply->abort();
        return;
    }
    if (m_file.write(data) != data.size())
        m_reply->abort();
}

void DownloadDriver::readyFinished()
{
    if (!m_reply || !m_reply->isFinished())
        return;
    QNetworkReply *reply = m_reply;
    // The reply is scheduled for deletion before the guards, so it is freed even when the flow has
    // already ended.
    reply->deleteLater();
    if (m_finishDone || m_installing)
        return;
    // Drains bytes that arrived after the last readyRead before the file is closed.
    readyRead();
    m_file.close();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "driver download failed:" << reply->errorString();
        QFile::remove(m_filePath);
        finishWith(QStringLiteral("驱动下载失败，请检查网络后重新连接手机。"));
        return;
    }
    if (!isHttps(reply->url()))
        m_downloadHttps = false;
    // m_installing stops doneDo from deleting the file as a partial download, and it stops any
    // later finished call.
    m_installing = true;
    // done is emitted from the installation thread while this object lives in its creating thread,
    // so doneDo runs queued in the object's own thread.
    connect(this, &DownloadDriver::done, this, &DownloadDriver::doneDo, Qt::UniqueConnection);
    // The installers wait for their programs: never on the GUI thread.
    start();
}

void DownloadDriver::run()
{
    install(m_filePath);
    emit done();
    // The file is removed in this thread after done is emitted. The queued doneDo may run before
    // or after the removal.
    QFile::remove(m_filePath);
}

void DownloadDriver::install(const QString &path)
{
    qDebug().noquote() << "downloaded and install file:" << path;
    const QByteArray sha = DriverPackage::fileSha256(path);
    // Both https flags must hold together. One plain http step on either the info request or the
    // download drops the transport guarantee.
    if (!DriverPackage::mayInstall(m_expectedSha256, sha, m_infoHttps && m_downloadHttps)) {
        qWarning().noquote() << QStringLiteral("not install driver: %1 (sha256 %2, expected \"%3\", https %4)")
                                    .arg(path, QString::fromLatin1(sha), m_expectedSha256)
                                    .arg(m_infoHttps && m_downloadHttps);
        reportError(QStringLiteral("not install driver"));
        m_installNotes << QStringLiteral("下载的驱动文件无法确认来源（没有相符的校验值），为了电脑安全，没有安装。");
        return;
    }
    const QString lower = path.toLower();
    // The type is taken from a substring anywhere in the lowercased path, not only from the
    // extension.
    if (lower.contains(QLatin1String(".zip"))) {
        // The temporary folder and everything extracted into it are removed when it goes out of
        // scope at the return below.
        QTemporaryDir folder(dataFolder() + QStringLiteral("driver-XXXXXX"));
        if (!folder.isValid()) {
            m_installNotes << QStringLiteral("无法解压驱动文件。");
            return;
        }
        const DriverPackage::Extracted extracted = DriverPackage::extract(path, folder.path());
        qDebug().noquote() << "unzip files:" << extracted.files.join(QStringLiteral(", "));
        // An archive that yields nothing still goes on to choose(), which returns an empty plan,
        // so nothing is installed.
        if (extracted.files.isEmpty()) {
            reportError(QStringLiteral("not download file:") + path);
            m_installNotes << QStringLiteral("驱动文件中没有可以安装的内容。");
        }
        const DriverPackage::Plan plan =
            DriverPackage::choose(extracted.files, [this](const QString &inf) { return contains(inf); });
        if (!plan.inf.isEmpty())
            installInf(plan.inf);
        for (const QString &program : plan.programs)
            runProgram(program);
        emit done();
        return; // the folder and every extracted file go with it
    }
    if (lower.contains(QLatin1String(".exe")) || lower.contains(QLatin1String(".msi"))) {
        runProgram(path);
        return;
    }
    reportError(QStringLiteral("not install driver"));
    m_installNotes << QStringLiteral("下载的驱动文件类型无法识别，没有安装。");
}

// An unreadable file never matches. Only the first maxInfBytes, which is 4 MiB, are examined.
bool DownloadDriver::contains(QString infFile)
{
    QFile file(infFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return DriverPackage::infMatches(file.read(maxInfBytes), m_vendorId, m_productId);
}

void DownloadDriver::installInf(const QString &path)
{
    // If the phone appeared during the download, the INF is not installed.
    if (Phone::instance().isConnected())
        return;
    qDebug().noquote() << "install driver inf:" << path;
    const DriverInstaller::Result result = DriverInstaller::installInf(path);
    if (!result.ok)
        m_installNotes << result.reason;
}

void DownloadDriver::runProgram(const QString &path)
{
    // The program runs in its own folder, so it can find files extracted next to it.
    const QString work = QFileInfo(path).absolutePath();
    qDebug().noquote() << "install files:" << path << "path" << work;
    const DriverInstaller::Result result = path.toLower().contains(QLatin1String(".msi"))
                                               ? DriverInstaller::installMsi(path, work)
                                               : DriverInstaller::runExecutable(path, work);
    if (!result.ok)
        m_installNotes << result.reason;
}

void DownloadDriver::finishWith(const QString &text)
{
    m_installNotes << text;
    doneDo();
}

// m_finishMutex and m_finishDone together make this run only once, whether it is reached from
// done, cancelForm2 or finishWith.
void DownloadDriver::doneDo()
{
    QMutexLocker lock(&m_finishMutex);
    if (m_finishDone)
        return;
    m_finishDone = true;
    qDebug() << "doneDo";
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
    // While installing, the file belongs to run(), which removes it itself.
    if (!m_installing && m_file.isOpen()) {
        // Cancelled during the download: a partial package is of no use.
        m_file.close();
        QFile::remove(m_filePath);
    }
    if (m_form2)
        m_form2->hide();
    if (m_form1)
        m_form1->deleteLater();
    if (m_form2)
        m_form2->deleteLater();
    // Empty and repeated notes are dropped, keeping their order. For example, ["A", "", "A", "B"]
    // becomes "A\nB".
    QStringList notes;
    for (const QString &note : std::as_const(m_installNotes))
        if (!note.isEmpty() && !notes.contains(note))
            notes << note;
    m_resultText = notes.join(QLatin1Char('\n'));
    if (!m_resultText.isEmpty())
        emit notice(m_resultText);
    emit over();
}

void DownloadDriver::cancelForm2()
{
    doneDo();
}

// Ends the flow from form1. Unlike doneDo, it also aborts the info request, emits no notice, and
// leaves the file and form2 alone.
void DownloadDriver::cancel()
{
    QMutexLocker lock(&m_finishMutex);
    if (m_finishDone)
        return;
    m_finishDone = true;
    qDebug() << "DownloadDriver::cancel";
    if (m_reply)
        m_reply->abort();
    if (m_infoReply)
        m_infoReply->abort();
    if (m_form1)
        m_form1->deleteLater();
    emit over();
}
