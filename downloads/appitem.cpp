#include "downloads/appitem.h"

#include "app/downloadsettings.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "device/phone.h"
#include "downloads/downloadname.h"
#include "platform/recyclebin.h"
#include "ui/mainwindow.h"
#include "ui/removeappdlg.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <thread>

namespace {
// No APK comes near this; a peer announcing more is not sending one.
constexpr qint64 maxDownloadBytes = qint64(4) * 1024 * 1024 * 1024;
// Bounds what the network layer holds for us while the GUI thread is busy.
constexpr qint64 readBufferBytes = 1024 * 1024;
// A transfer that moves no byte for this long is given up (and can be resumed).
constexpr int stallLimitMs = 30000;

QSet<const AppItem *> &liveRows()
{
    static QSet<const AppItem *> rows;
    return rows;
}

QHash<QString, const AppItem *> &targets()
{
    static QHash<QString, const AppItem *> inUse;
    return inUse;
}

QLabel *plainLabel(QWidget *parent, const QString &objectName, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

const char *failedStyle = "color:red";
} // namespace

AppItem::AppItem(QWidget *parent)
    : QWidget(parent)
    , network(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("AppItemWidget"));
    setFixedHeight(100);
    installTimer.setInterval(500);
    connect(&installTimer, &QTimer::timeout, this, &AppItem::timerDone);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    m_checkBox = new QCheckBox(this);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_image = plainLabel(this, QStringLiteral("labelImage"));
    m_image->setFixedSize(60, 60);
    m_name = plainLabel(this, QStringLiteral("labelName"));
    m_name->setMinimumWidth(180);
    m_size = plainLabel(this, QStringLiteral("labelSize"));
    m_size->setFixedWidth(80);
    m_status = plainLabel(this, QStringLiteral("labelInstall"), QStringLiteral("准备安装"));
    m_status->setMinimumWidth(150);
    m_count = plainLabel(this, QStringLiteral("labelCount"));

    m_progressBox = new QWidget(this);
    m_progressBox->setObjectName(QStringLiteral("progressWidget"));
    auto *progressLayout = new QHBoxLayout(m_progressBox);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(m_progressBox);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setTextVisible(false);
    m_progress->setMaximum(100);
    m_progress->setValue(0);
    m_progress->setFixedWidth(120);
    m_percent = plainLabel(m_progressBox, QStringLiteral("labelProgress"), QStringLiteral("0"));
    m_percentSign = plainLabel(m_progressBox, QStringLiteral("label"), QStringLiteral("%"));
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_percent);
    progressLayout->addWidget(m_percentSign);

    m_pauseButton = new QPushButton(this);
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_pauseButton->setFixedSize(24, 24);
    m_pauseButton->setCursor(Qt::PointingHandCursor);
    m_deleteButton = new QPushButton(this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setFixedSize(24, 24);
    m_deleteButton->setIcon(QIcon(QStringLiteral(":/Resources/delete.png")));
    m_deleteButton->setToolTip(QStringLiteral("删除"));
    m_deleteButton->setCursor(Qt::PointingHandCursor);

    layout->addWidget(m_checkBox);
    layout->addWidget(m_image);
    layout->addWidget(m_name, 1);
    layout->addWidget(m_size);
    layout->addWidget(m_progressBox);
    layout->addWidget(m_count);
    layout->addWidget(m_status);
    layout->addWidget(m_pauseButton);
    layout->addWidget(m_deleteButton);

    liveRows().insert(this);
    connect(m_deleteButton, &QPushButton::clicked, this, &AppItem::clickStatus);
    connect(m_checkBox, &QCheckBox::stateChanged, this, &AppItem::checkStatus);
    connect(m_pauseButton, &QPushButton::clicked, this, &AppItem::pauseButtonClicked);
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &AppItem::connectChange);
    m_pauseButton->hide();
    if (!Phone::instance().isConnected())
        setStatus(QStringLiteral("请用USB数据线连接手机"));
}

AppItem::~AppItem()
{
    liveRows().remove(this);
    if (!m_target.isEmpty() && targets().value(m_target) == this)
        targets().remove(m_target);
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        delete reply.data();
    }
    closeFile();
}

bool AppItem::isLive(const AppItem *row) { return liveRows().contains(row); }

void AppItem::retire()
{
    liveRows().remove(this);
    installTimer.stop();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
    closeFile();
    paused = 1;
}

QSet<QString> AppItem::targetsInUse()
{
    const QList<QString> keys = targets().keys();
    return QSet<QString>(keys.begin(), keys.end());
}

QString AppItem::statusText() const { return m_status->text(); }
bool AppItem::isChecked() const { return m_checkBox->isChecked(); }
int AppItem::progressValue() const { return m_progress->value(); }
int AppItem::progressMaximum() const { return m_progress->maximum(); }
QString AppItem::percentText() const { return m_percent->text(); }

void AppItem::setFailureReason(const QString &reason)
{
    m_failureReason = reason;
    m_status->setToolTip(reason);
    setToolTip(reason);
}

void AppItem::setStatus(const QString &text, const QString &style)
{
    m_status->setText(text);
    m_status->setStyleSheet(style);
}

void AppItem::setButton(ButtonAction action)
{
    m_buttonAction = action;
    switch (action) {
    case ButtonAction::None:
        m_pauseButton->hide();
        return;
    case ButtonAction::Pause:
        m_pauseButton->setIcon(QIcon(QStringLiteral(":/Resources/pause_p.png")));
        m_pauseButton->setToolTip(QStringLiteral("暂停"));
        break;
    case ButtonAction::Play:
    case ButtonAction::Retry:
        m_pauseButton->setIcon(QIcon(QStringLiteral(":/Resources/start_p.png")));
        m_pauseButton->setToolTip(QStringLiteral("开始"));
        break;
    }
    m_pauseButton->show();
}

void AppItem::pauseButtonClicked()
{
    switch (m_buttonAction) {
    case ButtonAction::Play:
        play();
        break;
    case ButtonAction::Pause:
        pause();
        break;
    case ButtonAction::Retry:
        // A failed download resumes; a downloaded APK is installed again.
        if (downloading)
            play();
        else
            reinstall();
        break;
    case ButtonAction::None:
        break;
    }
}

void AppItem::setApp(const App &record, int count)
{
    app = record;
    if (app.iconPixmap().isNull() && app.fromApkFile && QFileInfo(app.fileName).isFile()) {
        App read = app;
        if (!read.readApk(app.fileName).isEmpty())
            app = read;
    }
    m_name->setText(app.appName);
    const QImage icon = app.iconPixmap();
    m_image->setPixmap(icon.isNull() ? QPixmap(QStringLiteral(":/Resources/default_app_icon.png")).scaled(60, 60)
                                     : QPixmap::fromImage(icon));
    m_size->setText(formatSize(app.size));
    m_count->setText(QStringLiteral("(1/%1)").arg(count + 1));
}

void AppItem::startRequest(QString networkApk, QFile *)
{
    startRequest(networkApk);
}

void AppItem::startRequest(QString networkApk)
{
    downloading = true;
    installFailed = false;
    bytesAtResume = app.bytes;
    if (app.bytes != 0)
        resumed = true;
    if (MainWindow *window = MainWindow::instance())
        window->showPage(5);
    installCounter = 0;
    if (app.fileName.isEmpty()) {
        const QString name = downloadFileName(networkApk);
        app.fileName = downloadTargetPath(DownloadSettings::instance()->downloadPath, name, targetsInUse());
    }
    if (app.fileName.isEmpty()) {
        failDownload(QStringLiteral("下载地址里没有可用的文件名。"), false);
        return;
    }
    m_target = QFileInfo(app.fileName).absoluteFilePath();
    targets().insert(m_target, this);
    if (!resumed && QFile::exists(app.fileName))
        QFile::remove(app.fileName);
    setStatus(tr("wait_download"));
    m_size->setText(formatSize(QString::number(totalBytes)));
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
    if (paused == 0) {
        paused = 1;
        play();
    } else {
        setStatus(tr("pause_download"));
        setButton(ButtonAction::Play);
    }
}

void AppItem::restoreDownloadState(bool wasPaused, qint64 savedTotalBytes)
{
    paused = wasPaused ? 1 : 0;
    totalBytes = savedTotalBytes;
    // The file on disk is what can be resumed, whatever the record says.
    const QFileInfo partial(app.fileName);
    app.bytes = partial.isFile() ? partial.size() : 0;
    if (totalBytes > 0 && app.bytes > 0) {
        m_progress->setMaximum(int(totalBytes / 1000));
        m_progress->setValue(int((qMin(app.bytes, totalBytes) - 1) / 1000));
        m_percent->setText(QString::number((qMin(app.bytes, totalBytes) - 1) * 100 / totalBytes));
    }
}

void AppItem::play()
{
    QMutexLocker lock(&mutex);
    if (paused != 1 || app.fromApkFile || app.fileName.isEmpty())
        return;
    paused = 0;
    m_transferFailed = false;
    m_startTaken = false;
    m_expectedSize = -1;
    setFailureReason(QString());
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    closeFile();
    // The partial file is the truth about where to go on.
    const QFileInfo partial(app.fileName);
    app.bytes = partial.isFile() ? partial.size() : 0;
    bytesAtResume = app.bytes;
    resumed = app.bytes != 0;
    file = new QFile(app.fileName);
    if (!file->open(QIODevice::Append)) {
        const QString why = file->errorString();
        closeFile();
        lock.unlock();
        failDownload(QStringLiteral("下载文件失败,不能创建文件！") + QLatin1Char(' ') + why, true);
        return;
    }
    QNetworkRequest request{QUrl(app.downloadUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(stallLimitMs);
    if (app.bytes != 0)
        request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(app.bytes).toLatin1());
    reply = network->get(request);
    reply->setReadBufferSize(readBufferBytes);
    connect(reply, &QNetworkReply::finished, this, &AppItem::netwokFinished);
    connect(reply, &QNetworkReply::readyRead, this, &AppItem::readyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &AppItem::downloadProgress);
    setStatus(tr("downloadding"));
    setButton(ButtonAction::Pause);
    emit changed();
}

void AppItem::pause()
{
    QMutexLocker lock(&mutex);
    if (paused != 0)
        return;
    paused = 1;
    closeFile();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
    setStatus(tr("pause_download"));
    setButton(ButtonAction::Play);
    QTimer::singleShot(10, this, &AppItem::deleteReply);
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
    resumed = true;
    const QFileInfo partial(app.fileName);
    app.bytes = partial.isFile() ? partial.size() : 0;
    bytesAtResume = app.bytes;
    emit changed();
}

void AppItem::deleteReply()
{
    if (reply && (paused == 1 || !downloading)) {
        reply->deleteLater();
        reply = nullptr;
    }
}

void AppItem::closeFile()
{
    if (file) {
        file->close();
        delete file;
        file = nullptr;
    }
}

bool AppItem::takeTransferStart()
{
    if (m_startTaken)
        return !m_transferFailed;
    m_startTaken = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray range = reply->rawHeader("Content-Range");
    const TransferStart start = transferStart(app.bytes, status, range);
    m_start = start;
    qint64 length = -1;
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    if (lengthHeader.isValid())
        length = lengthHeader.toLongLong();
    qDebug().noquote() << "download answer:" << status << "from" << app.bytes << "Content-Range:" << range
                       << "length:" << length << app.downloadUrl;
    switch (start) {
    case TransferStart::Fail:
        m_transferFailed = true;
        failDownload(status > 0 ? QStringLiteral("下载失败：服务器回答 %1，请稍后点击开始重试。").arg(status)
                                : QStringLiteral("下载失败：网络错误，请稍后点击开始重试。"),
                     true);
        return false;
    case TransferStart::StartOver:
        // The server sent the whole file instead of the rest.
        file->resize(0);
        app.bytes = 0;
        bytesAtResume = 0;
        resumed = false;
        break;
    case TransferStart::Complete:
    case TransferStart::Write:
        break;
    }
    m_expectedSize = expectedFileSize(app.bytes, start, range, length);
    if (m_expectedSize > maxDownloadBytes) {
        m_transferFailed = true;
        failDownload(QStringLiteral("下载失败：文件太大，不像安装包。"), true);
        return false;
    }
    if (m_expectedSize > 0 && totalBytes != m_expectedSize)
        totalBytes = m_expectedSize;
    return true;
}

void AppItem::readyRead()
{
    if (paused != 0 || !file || !reply)
        return;
    if (!takeTransferStart())
        return;
    const QByteArray chunk = reply->readAll();
    if (file->write(chunk) != chunk.size()) {
        m_transferFailed = true;
        failDownload(QStringLiteral("下载失败：不能写入文件（磁盘满了吗？）") + file->errorString(), true);
        return;
    }
    if (file->size() > maxDownloadBytes) {
        m_transferFailed = true;
        failDownload(QStringLiteral("下载失败：文件太大，不像安装包。"), false);
    }
}

void AppItem::downloadProgress(qint64 received, qint64 total)
{
    if (paused != 0 || !file || !m_startTaken || m_transferFailed)
        return;
    app.bytes = resumed ? bytesAtResume + received : received;
    if (totalBytes == 0 && total > 0)
        totalBytes = total;
    showProgress();
}

void AppItem::showProgress()
{
    m_size->setText(formatSize(QString::number(totalBytes)));
    if (totalBytes <= 0)
        return;
    m_progress->setMaximum(int(totalBytes / 1000));
    const qint64 c = qMin(app.bytes, totalBytes) - 1;
    m_progress->setValue(int(qMax<qint64>(c, 0) / 1000));
    m_percent->setText(QString::number(qMax<qint64>(c, 0) * 100 / totalBytes));
}

void AppItem::failDownload(const QString &reason, bool keepPartial)
{
    qWarning().noquote() << "download failed:" << app.downloadUrl << reason;
    paused = 1;
    downloading = true;
    if (reply) {
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        QTimer::singleShot(10, this, &AppItem::deleteReply);
    }
    closeFile();
    if (!keepPartial && !app.fileName.isEmpty())
        QFile::remove(app.fileName);
    const QFileInfo partial(app.fileName);
    app.bytes = partial.isFile() ? partial.size() : 0;
    bytesAtResume = app.bytes;
    m_percent->hide();
    m_percentSign->hide();
    setStatus(tr("failedInstall"), QString::fromLatin1(failedStyle));
    setFailureReason(reason);
    setButton(app.fileName.isEmpty() ? ButtonAction::None : ButtonAction::Retry);
    emit changed();
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
}

void AppItem::netwokFinished()
{
    if (paused != 0 || !reply)
        return;
    QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // An answer with a status is judged by it (an error page is no part of the file).
    if (!m_startTaken && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && !takeTransferStart())
        return;
    if (m_transferFailed)
        return;
    if (m_start == TransferStart::Complete)
        error = QNetworkReply::NoError;
    if (error == QNetworkReply::NoError && file && m_start != TransferStart::Complete) {
        // The last bytes may come with the end.
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && file->write(rest) != rest.size()) {
            failDownload(QStringLiteral("下载失败：不能写入文件（磁盘满了吗？）"), true);
            return;
        }
        file->flush();
    }
    const qint64 have = file ? file->size() : QFileInfo(app.fileName).size();
    closeFile();
    app.bytes = have;
    if (error != QNetworkReply::NoError) {
        failDownload(QStringLiteral("下载中断（%1），请点击开始继续下载。").arg(errorText), true);
        return;
    }
    if (m_expectedSize >= 0 && have != m_expectedSize) {
        failDownload(QStringLiteral("下载不完整（收到 %1 / %2 字节），请点击开始继续下载。").arg(have).arg(m_expectedSize),
                     true);
        return;
    }
    downloading = false;
    QTimer::singleShot(10, this, &AppItem::deleteReply);
    totalBytes = qMax(totalBytes, have);
    app.bytes = have;
    showProgress();
    afterDownload();
}

void AppItem::afterDownload()
{
    App read = app;
    if (read.readApk(app.fileName).isEmpty()) {
        // Not an APK (an error page, a damaged file): never queued; a retry
        // fetches it anew.
        downloading = true;
        failDownload(QStringLiteral("下载的文件不是有效的安装包，请点击开始重新下载。"), false);
        return;
    }
    read.fileName = app.fileName;
    read.downloadUrl = app.downloadUrl;
    read.bytes = app.bytes;
    app = read;
    app.fromApkFile = true;
    m_name->setText(app.appName);
    const QImage icon = app.iconPixmap();
    if (!icon.isNull())
        m_image->setPixmap(QPixmap::fromImage(icon));
    m_progress->setValue(0);
    emit changed();
    if (installFailed) {
        failedInstall();
        return;
    }
    if (Phone::instance().isConnected()) {
        setStatus(QStringLiteral("等待安装"));
        setButton(ButtonAction::None);
        emit install(app);
    } else {
        showNoPhoneState();
    }
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
}

void AppItem::restoreAsDownloaded(bool failed)
{
    installFailed = failed;
    downloading = false;
    paused = 0;
    app.fromApkFile = true;
    if (installFailed) {
        failedInstall();
        return;
    }
    if (Phone::instance().isConnected()) {
        setStatus(QStringLiteral("等待安装"));
        setButton(ButtonAction::None);
        emit install(app);
    } else {
        showNoPhoneState();
    }
}

void AppItem::showNoPhoneState()
{
    setStatus(QStringLiteral("请用USB数据线连接手机"));
    m_percent->hide();
    m_percentSign->hide();
    installing = false;
    m_progress->setValue(0);
    setButton(ButtonAction::None);
}

void AppItem::startInstallAnimation(bool start)
{
    installing = true;
    setButton(ButtonAction::None);
    m_percent->show();
    m_percentSign->show();
    m_progress->setValue(0);
    setFailureReason(QString());
    setStatus(QStringLiteral("正在安装"), QStringLiteral("color:#00BF05"));
    if (start) {
        installCounter = 0;
        installTimer.start();
    }
}

void AppItem::timerDone()
{
    if (installCounter < 100) {
        m_progress->setMaximum(100);
        m_percent->setText(QString::number(installCounter));
        m_progress->setValue(installCounter);
        ++installCounter;
        return;
    }
    setStatus(QStringLiteral("正在安装") + QString(installCounter % 4, QLatin1Char('.')),
              QStringLiteral("color:#00BF05"));
    m_percent->hide();
    m_count->hide();
    m_percentSign->hide();
    ++installCounter;
}

void AppItem::failedInstall()
{
    installFailed = true;
    installCounter = -1;
    installTimer.stop();
    if (Phone::instance().isConnected()) {
        m_percent->hide();
        m_percentSign->hide();
        installing = false;
        m_progress->setValue(0);
        setStatus(tr("failedInstall"), QString::fromLatin1(failedStyle));
        setButton(ButtonAction::Retry);
    }
    emit changed();
}

void AppItem::reinstall()
{
    installFailed = false;
    emit install(app);
}

void AppItem::setInstall(bool install)
{
    if (install)
        return;
    m_progressBox->hide();
    m_count->hide();
    m_percent->hide();
    m_percentSign->hide();
    setInstalledTime(QString());
    setButton(ButtonAction::None);
}

void AppItem::setInstalledTime(QString text)
{
    installedTime = text.isEmpty() ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                   : text;
    setStatus(installedTime);
}

void AppItem::connectChange(PhoneStatus)
{
    if (Phone::instance().isConnected()) {
        // A finished row leaves once the phone's model is known (phoneModelRead).
        if (isFinished() || !app.fromApkFile || downloading || installing)
            return;
        setStatus(QStringLiteral("等待安装"));
        setButton(ButtonAction::Retry);
        return;
    }
    if (!isFinished() && app.fromApkFile && !downloading) {
        if (installFailed)
            installFailed = false;
        else
            showNoPhoneState();
    }
}

void AppItem::phoneModelRead()
{
    if (isFinished() && Phone::instance().isConnected() && isPhoneModelChanged())
        emit removeItem(this, installing);
}

void AppItem::checkStatus(int) { emit checkItem(this, m_checkBox->isChecked()); }
void AppItem::checkDo(bool checked) { m_checkBox->setChecked(checked); }
void AppItem::setChecked(bool checkAll) { m_checkBox->setChecked(checkAll); }

void AppItem::startByCheck()
{
    if (downloading)
        play();
}

void AppItem::pauseByCheck()
{
    if (downloading)
        pause();
}

void AppItem::deleteItem()
{
    if (m_checkBox->isChecked())
        clickStatus();
}

bool AppItem::isRunning() { return downloading; }

void AppItem::clickStatus()
{
    RemoveAppDlg dialog(window());
    dialog.exec();
    if (!isLive(this))
        return;
    if (!dialog.accepted)
        return;
    if (dialog.removeFile && !app.fileName.isEmpty()) {
        if (downloading)
            pause();
        closeFile();
        const QString path = QDir::toNativeSeparators(app.fileName);
        // The file may still be held for a moment by the aborted transfer.
        std::thread([path] {
            QThread::msleep(500);
            QString error;
            if (!RecycleBin::moveToRecycleBin(path, &error))
                qWarning().noquote() << "delete file failed" << path << error;
        }).detach();
    }
    emit removeItem(this, installing);
}
