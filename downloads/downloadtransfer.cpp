#include "downloads/downloadtransfer.h"

#include "downloads/installlink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// No APK comes near this; a peer announcing more is not sending one.
constexpr qint64 maxDownloadBytes = qint64(4) * 1024 * 1024 * 1024;
// Bounds what the network layer holds for one transfer.
constexpr qint64 readBufferBytes = 1024 * 1024;
// A transfer that moves no byte for this long is given up (and can be resumed).
constexpr int stallLimitMs = 30000;
// The row redraws its progress at most this often.
constexpr int progressIntervalMs = 100;
constexpr int maxRedirects = 10;
} // namespace

QThread *DownloadTransfer::workerThread()
{
    static QThread *worker = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("downloads"));
        t->start();
        // Ends with the application; transfers still there are dropped with it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, t, [t] {
            t->quit();
            t->wait(5000);
        }, Qt::DirectConnection);
        return t;
    }();
    return worker;
}

DownloadTransfer *DownloadTransfer::create(int id, const QString &url, const QString &path,
                                           const FileIdentity &identity, const App &app)
{
    auto *transfer = new DownloadTransfer(id, url, path, identity, app);
    transfer->moveToThread(workerThread());
    return transfer;
}

DownloadTransfer::DownloadTransfer(int id, const QString &url, const QString &path, const FileIdentity &identity,
                                   const App &app)
    : m_id(id)
    , m_url(url)
    , m_path(path)
    , m_identity(identity)
    , m_app(app)
{
}

qint64 DownloadTransfer::fileSize() const
{
    const QFileInfo info(m_path);
    return info.isFile() ? info.size() : 0;
}

void DownloadTransfer::start()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    // Whoever handed over the address, only the web is fetched.
    if (!isWebAddress(QUrl(m_url))) {
        fail(QStringLiteral("下载失败：下载地址不是 http 或 https 网址，不能下载。"), true);
        return;
    }
    QString why;
    m_file = openOwnFile(&why);
    if (!m_file) {
        fail(QStringLiteral("下载文件失败,不能创建文件！") + QLatin1Char(' ') + why, true);
        return;
    }
    // The partial file is the truth about where to go on.
    m_offset = m_file->size();
    request(QUrl(m_url));
}

QFile *DownloadTransfer::openOwnFile(QString *why) const
{
    // No O_CREAT: the row made its file; a link in its place is not followed.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (!m_identity.valid || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_dev) != m_identity.device
        || quint64(st.st_ino) != m_identity.inode) {
        ::close(fd);
        *why = QStringLiteral("下载文件已被别的文件替换。");
        return nullptr;
    }
    auto *file = new QFile;
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        *why = file->errorString();
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

void DownloadTransfer::request(const QUrl &url)
{
    QNetworkRequest request{url};
    // Redirects are followed here, so that no redirect answer can pass for the file.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(stallLimitMs);
    if (m_offset != 0)
        request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(m_offset).toLatin1());
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(readBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadTransfer::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadTransfer::onFinished);
}

bool DownloadTransfer::isRedirect() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400 && m_reply->hasRawHeader("Location");
}

qint64 DownloadTransfer::stop()
{
    m_done = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    closeFile();
    return fileSize();
}

qint64 DownloadTransfer::stopAndWait()
{
    // After the application's quit the download thread has ended: nothing
    // runs there any more, so the stop is done here.
    if (!thread()->isRunning() || thread() == QThread::currentThread())
        return stop();
    qint64 bytes = 0;
    QMetaObject::invokeMethod(this, "stop", Qt::BlockingQueuedConnection, Q_RETURN_ARG(qint64, bytes));
    return bytes;
}

void DownloadTransfer::closeFile()
{
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

bool DownloadTransfer::takeStart()
{
    if (m_startTaken)
        return !m_done;
    m_startTaken = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray range = m_reply->rawHeader("Content-Range");
    m_start = transferStart(m_offset, status, range);
    qint64 length = -1;
    const QVariant lengthHeader = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (lengthHeader.isValid())
        length = lengthHeader.toLongLong();
    qDebug().noquote() << "download answer:" << status << "from" << m_offset << "Content-Range:" << range
                       << "length:" << length << m_url;
    switch (m_start) {
    case TransferStart::Fail:
        fail(status > 0 ? QStringLiteral("下载失败：服务器回答 %1，请稍后点击开始重试。").arg(status)
                        : QStringLiteral("下载失败：网络错误，请稍后点击开始重试。"),
             true);
        return false;
    case TransferStart::StartOver:
        // The server sent the whole file instead of the rest.
        m_file->resize(0);
        m_offset = 0;
        break;
    case TransferStart::Complete:
    case TransferStart::Write:
        break;
    }
    m_expected = expectedFileSize(m_offset, m_start, range, length);
    if (m_expected > maxDownloadBytes) {
        fail(QStringLiteral("下载失败：文件太大，不像安装包。"), true);
        return false;
    }
    m_total = m_expected > 0 ? m_expected : 0;
    emit started(m_id, m_offset, m_expected);
    return true;
}

void DownloadTransfer::onReadyRead()
{
    if (m_done || !m_file || !m_reply)
        return;
    if (isRedirect()) {
        m_reply->readAll();
        return;
    }
    if (!takeStart())
        return;
    const QByteArray chunk = m_reply->readAll();
    if (m_file->write(chunk) != chunk.size()) {
        fail(QStringLiteral("下载失败：不能写入文件（磁盘满了吗？）") + m_file->errorString(), true);
        return;
    }
    const qint64 bytes = m_file->size();
    if (bytes > maxDownloadBytes) {
        fail(QStringLiteral("下载失败：文件太大，不像安装包。"), false);
        return;
    }
    if (!m_lastProgress.isValid() || m_lastProgress.elapsed() >= progressIntervalMs) {
        m_lastProgress.start();
        emit progress(m_id, bytes, m_total);
    }
}

void DownloadTransfer::fail(const QString &reason, bool keepPartial)
{
    m_done = true;
    if (m_reply) {
        m_reply->disconnect(this);
        if (m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    closeFile();
    if (!keepPartial)
        removeOwnFile(m_path, m_identity);
    emit finished(m_id, Failed, reason, fileSize(), m_total, App());
}

void DownloadTransfer::onFinished()
{
    if (m_done || !m_reply)
        return;
    if (isRedirect()) {
        const QUrl next = m_reply->url().resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
        const QString scheme = next.scheme().toLower();
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
        if (++m_redirects > maxRedirects || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            fail(QStringLiteral("下载失败：下载地址跳转太多或跳到了不支持的地址。"), true);
            return;
        }
        request(next);
        return;
    }
    QNetworkReply::NetworkError error = m_reply->error();
    const QString errorText = m_reply->errorString();
    // An answer with a status is judged by it (an error page is no part of the file).
    if (!m_startTaken && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !takeStart())
        return;
    if (m_done)
        return;
    if (m_start == TransferStart::Complete)
        error = QNetworkReply::NoError;
    if (m_startTaken && m_file && m_start != TransferStart::Complete) {
        // The last bytes may come with the end, also when the connection broke.
        const QByteArray rest = m_reply->readAll();
        if (!rest.isEmpty() && m_file->write(rest) != rest.size()) {
            fail(QStringLiteral("下载失败：不能写入文件（磁盘满了吗？）"), true);
            return;
        }
    }
    closeFile();
    const qint64 have = fileSize();
    if (error != QNetworkReply::NoError) {
        fail(QStringLiteral("下载中断（%1），请点击开始继续下载。").arg(errorText), true);
        return;
    }
    if (m_expected >= 0 && have != m_expected) {
        fail(QStringLiteral("下载不完整（收到 %1 / %2 字节），请点击开始继续下载。").arg(have).arg(m_expected), true);
        return;
    }
    m_done = true;
    m_reply->deleteLater();
    m_reply = nullptr;
    App read = m_app;
    if (!read.readApk(m_path)) {
        // Not an APK (an error page, a damaged file): never queued; a retry fetches it anew.
        removeOwnFile(m_path, m_identity);
        emit finished(m_id, NotApk, QStringLiteral("下载的文件不是有效的安装包，请点击开始重新下载。"), 0, 0, App());
        return;
    }
    emit finished(m_id, Downloaded, QString(), have, qMax(m_total, have), read);
}
