/*
 * A row widget for one APK in the install lists. It shows the record (icon, name, type, size,
 * target phone), downloads the file through a DownloadTransfer, then shows the install as it runs,
 * with its status text and one action button. A download runs startRequest → play →
 * transferStarted/progress → transferFinished → netwokFinished → installOrWaitForPhone, which
 * emits install(app); callers then drive startInstallAnimation, installProgress, failedInstall or
 * setInstalledTime. Phone signals go to followTarget, which resumes or parks the row. Two
 * registries are shared by all rows: liveRows says whether a row still counts, and targets maps
 * file paths to the row that claimed them.
 */
#include "downloads/appitem.h"

#include "downloads/webbridgehub.h"

#include "app/downloadsettings.h"
#include "app/installfiles.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "device/phone.h"
#include "device/phonelist.h"
#include "downloads/downloadname.h"
#include "downloads/downloadtransfer.h"
#include "downloads/installlink.h"
#include "downloads/queuefiles.h"
#include "platform/recyclebin.h"
#include "widgets/windowhost.h"
#include "downloads/removeappdlg.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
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
#include <QVBoxLayout>
#include <thread>

namespace {
// Shared by all rows and raised on every play(), so each transfer gets a new id; signals still
// arriving from a replaced transfer carry an old id and are dropped by transferStarted, the
// progress lambda and transferFinished.
int transferCounter = 0;

// Rows that were constructed and are neither destroyed nor retired. clickStatus checks it through
// isLive after its modal dialog, because the nested event loop may have removed the row. A
// function-local static is built on first use.
QSet<const AppItem *> &liveRows()
{
    static QSet<const AppItem *> rows;
    return rows;
}

// Absolute file path → the row that claims it. targetsInUse() hands the keys to createDownloadFile
// so two rows never get the same download name; an entry is removed only by the row it still maps
// to.
QHash<QString, const AppItem *> &targets()
{
    static QHash<QString, const AppItem *> inUse;
    return inUse;
}

// Plain text, so an app name read from a package or a server is never treated as rich text.
QLabel *plainLabel(QWidget *parent, const QString &objectName, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

const char *failedStyle = "color:red";
// Half-second ticks of the install animation before the row asks the user to
// look at the phone.
constexpr int confirmHintTicks = 6;
} // namespace

AppItem::AppItem(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AppItemWidget"));
    setFixedHeight(100);
    // 500 ms ticks drive timerDone; with confirmHintTicks at 6, the "confirm on the phone" hint
    // appears after about three seconds.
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
    m_targetLabel = plainLabel(this, QStringLiteral("labelTarget"));
    m_targetLabel->setStyleSheet(QStringLiteral("color:#7F7F7F"));
    // A long serial goes on to a second line rather than out of sight.
    m_targetLabel->setWordWrap(true);
    m_targetLabel->hide();
    auto *nameBox = new QWidget(this);
    auto *nameLayout = new QVBoxLayout(nameBox);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(4);
    nameLayout->addStretch(1);
    nameLayout->addWidget(m_name);
    nameLayout->addWidget(m_targetLabel);
    nameLayout->addStretch(1);
    // Hidden until setSeveralPhones(true). The handler checks isFileReady() again because the
    // enabled state set by updateAllPhonesAction may be out of date when the menu is used.
    m_allPhonesAction = new QAction(QStringLiteral("安装到所有手机"), this);
    m_allPhonesAction->setObjectName(QStringLiteral("installOnAllPhonesAction"));
    m_allPhonesAction->setVisible(false);
    addAction(m_allPhonesAction);
    connect(m_allPhonesAction, &QAction::triggered, this, [this] {
        if (isFileReady())
            emit installOnAllPhones(app);
    });
    m_size = plainLabel(this, QStringLiteral("labelSize"));
    m_size->setFixedWidth(80);
    m_status = plainLabel(this, QStringLiteral("labelInstall"), QStringLiteral("准备安装"));
    m_type = plainLabel(this, QStringLiteral("labelType"));
    m_type->setFixedWidth(70);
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
    m_progress->setFixedWidth(110);
    m_percent = plainLabel(m_progressBox, QStringLiteral("labelProgress"), QStringLiteral("0"));
    m_percentSign = plainLabel(m_progressBox, QStringLiteral("label"), QStringLiteral("%"));
    m_note = plainLabel(m_progressBox, QStringLiteral("labelNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_percent);
    progressLayout->addWidget(m_percentSign);
    progressLayout->addWidget(m_note, 1);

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

    // Fixed columns, so that the rows line up under the list's headings.
    m_status->setMinimumWidth(0);
    m_status->setFixedWidth(190);
    m_progressBox->setFixedWidth(200);
    m_count->setFixedWidth(44);
    // The count sits in the progress box, so showNote and showBar hide and show it together with
    // the bar.
    progressLayout->addWidget(m_count);
    auto *buttons = new QWidget(this);
    buttons->setFixedWidth(60);
    auto *buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addWidget(m_pauseButton);
    buttonLayout->addWidget(m_deleteButton, 0, Qt::AlignRight);
    layout->addWidget(m_checkBox);
    layout->addWidget(m_image);
    layout->addWidget(nameBox, 1);
    layout->addWidget(m_type);
    layout->addWidget(m_size);
    layout->addWidget(m_progressBox);
    layout->addWidget(m_status);
    layout->addWidget(buttons);

    // Registered before any signal can reach the row; the destructor and retire() take it out
    // again.
    liveRows().insert(this);
    connect(m_deleteButton, &QPushButton::clicked, this, &AppItem::clickStatus);
    connect(m_checkBox, &QCheckBox::stateChanged, this, &AppItem::checkStatus);
    connect(m_pauseButton, &QPushButton::clicked, this, &AppItem::pauseButtonClicked);
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &AppItem::connectChange);
    connect(&Phone::instance(), &Phone::phonesChanged, this, &AppItem::phonesChanged);
    m_pauseButton->hide();
    // No target is set yet, so any connected phone counts. setApp and readDone recompute this from
    // the row's own target.
    m_targetSeen = Phone::instance().isConnected();
    if (!m_targetSeen) {
        setStatus(QStringLiteral("请用USB数据线连接手机"));
        showNote(QStringLiteral("等待连接手机"));
        m_waitingForPhone = true;
    }
}

AppItem::~AppItem()
{
    // Releases the name claimed by the first setApp, even if the record was renamed since; a row
    // that never got a record releases its current app name.
    WebBridgeHub::instance().releaseGame(m_nameClaimed ? m_claimedName : app.appName);
    liveRows().remove(this);
    // Another row may have taken this path since, so the entry is removed only if it still points
    // here.
    if (!m_target.isEmpty() && targets().value(m_target) == this)
        targets().remove(m_target);
    dropTransfer();
}

bool AppItem::isLive(const AppItem *row) { return liveRows().contains(row); }

// Makes isLive() false while the widget object still exists. paused = 1 makes transferStarted,
// downloadProgress and transferFinished, which all need 0, ignore late signals.
void AppItem::retire()
{
    liveRows().remove(this);
    installTimer.stop();
    dropTransfer();
    paused = 1;
}

void AppItem::dropTransfer()
{
    // Unlike pause(), this does not wait: the transfer is cut off first, so no later signal
    // reaches the row, then told to stop through the event loop and deleted later.
    if (!m_transfer)
        return;
    m_transfer->disconnect(this);
    QMetaObject::invokeMethod(m_transfer, "stop", Qt::QueuedConnection);
    m_transfer->deleteLater();
    m_transfer = nullptr;
}

void AppItem::registerTarget()
{
    // Nothing to claim yet. Re-registering the same path is a no-op; a new path drops the old
    // claim only if this row still holds it.
    if (app.fileName.isEmpty())
        return;
    const QString target = QFileInfo(app.fileName).absoluteFilePath();
    if (target == m_target)
        return;
    if (!m_target.isEmpty() && targets().value(m_target) == this)
        targets().remove(m_target);
    m_target = target;
    targets().insert(m_target, this);
}

void AppItem::setCreatedFile(const CreatedFile &created)
{
    // The identity of the new file is kept so that prepareOwnFile can tell later if another file
    // has taken its place.
    app.fileName = created.path;
    m_fileId = created.identity;
    registerTarget();
}

bool AppItem::ownsFile() const
{
    // Only a downloaded row (it has a URL) whose file lies in the download folder may offer to
    // move the file to the recycle bin.
    return !app.downloadUrl.isEmpty()
           && isInsideDownloadFolder(app.fileName, DownloadSettings::instance()->downloadPath);
}

QSet<QString> AppItem::targetsInUse()
{
    const QList<QString> keys = targets().keys();
    return QSet<QString>(keys.begin(), keys.end());
}

QString AppItem::statusText() const { return m_status->text(); }
QString AppItem::noteText() const { return m_note->isHidden() ? QString() : m_note->text(); }
QString AppItem::typeText() const { return m_type->text(); }
QString AppItem::confirmOnPhoneText() { return QStringLiteral("请在手机上确认安装"); }

// For example, 1,572,864 B/s gives "1.5 MB/s" and 512,000 B/s gives "500 KB/s"; a negative rate
// shows as "0 KB/s".
QString AppItem::speedText(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 KB/s").arg(qMax(0.0, bytesPerSecond) / 1024.0, 0, 'f', 0);
}

// The note and the bar share the progress box: a note hides the bar, percent and count, and
// showBar() does the reverse.
void AppItem::showNote(const QString &text, const QString &style)
{
    m_progress->hide();
    m_percent->hide();
    m_percentSign->hide();
    m_count->hide();
    m_note->setText(text);
    m_note->setStyleSheet(style);
    m_note->show();
}

void AppItem::showBar()
{
    m_note->hide();
    m_note->clear();
    m_progress->show();
    m_percent->show();
    m_percentSign->show();
    m_count->show();
}

void AppItem::updateType()
{
    // The market offers games; a file from the PC may be anything.
    m_type->setText(app.downloadUrl.isEmpty() ? QStringLiteral("应用\n本地文件") : QStringLiteral("游戏\n下载"));
}
bool AppItem::isChecked() const { return m_checkBox->isChecked(); }
int AppItem::progressValue() const { return m_progress->value(); }
int AppItem::progressMaximum() const { return m_progress->maximum(); }
QString AppItem::percentText() const { return m_percent->text(); }

void AppItem::setFailureReason(const QString &reason)
{
    // An empty reason clears both tooltips but leaves any note shown; a non-empty one also shows
    // it in red in place of the bar.
    m_failureReason = reason;
    m_status->setToolTip(reason);
    setToolTip(reason);
    if (!reason.isEmpty())
        showNote(reason, QString::fromLatin1(failedStyle));
}

void AppItem::setStatus(const QString &text, const QString &style)
{
    m_status->setText(text);
    m_status->setStyleSheet(style);
}

void AppItem::setButton(ButtonAction action)
{
    // One button serves three roles; pauseButtonClicked reads m_buttonAction to decide. Play and
    // Retry share an icon, and None hides the button without touching its icon.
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
    // Only the first record's name is claimed; later records never change which name the
    // destructor releases.
    if (!m_nameClaimed) {
        m_claimedName = record.appName;
        m_nameClaimed = true;
    }
    // A set would be copied out of its archive here, on the GUI thread: its
    // row keeps the record it came with.
    if (app.iconPixmap().isNull() && app.fromApkFile && !InstallFiles::isSplitSet(app.fileName)
        && QFileInfo(app.fileName).isFile()) {
        // Read into a copy, so a file that cannot be read leaves the record as it was.
        App read = app;
        if (read.readApk(app.fileName))
            app = read;
    }
    showRecord();
    // count is zero-based: 0 shows "(1/1)", 2 shows "(1/3)".
    m_count->setText(QStringLiteral("(1/%1)").arg(count + 1));
    // Restored and finished rows keep their names too.
    registerTarget();
    updateType();
    setTarget(app.target);
    // Another phone may be followed while this row's own one is here, or gone.
    m_targetSeen = isTargetAttached();
    // A finished row keeps its shown outcome. Otherwise the status changes only on a switch
    // between waiting for the phone and ready.
    if (isFinished())
        return;
    if (m_targetSeen && m_waitingForPhone) {
        m_waitingForPhone = false;
        setStatus(QStringLiteral("准备安装"));
        showBar();
    } else if (!m_targetSeen && !m_waitingForPhone) {
        showNoPhoneState();
    }
}

void AppItem::showRecord()
{
    m_name->setText(app.appName);
    const QImage icon = app.iconPixmap();
    // The fallback icon is scaled to the label's 60×60 size.
    m_image->setPixmap(icon.isNull() ? QPixmap(QStringLiteral(":/Resources/default_app_icon.png")).scaled(60, 60)
                                     : QPixmap::fromImage(icon));
    m_size->setText(formatSize(app.size));
}

void AppItem::showReading()
{
    m_reading = true;
    // The set's size is known once it is read.
    m_size->clear();
    setStatus(QStringLiteral("正在读取安装包"));
    showNote(QStringLiteral("请稍候…"));
    // No button while reading, so play or retry cannot start on a record that is not there yet.
    setButton(ButtonAction::None);
}

void AppItem::readDone(const App &read)
{
    m_reading = false;
    // The read record replaces the whole record, target included, which is why the target label
    // and the attached state are rebuilt from it.
    app = read;
    showRecord();
    updateType();
    setTarget(app.target);
    m_targetSeen = isTargetAttached();
    if (m_targetSeen) {
        m_waitingForPhone = false;
        setStatus(QStringLiteral("准备安装"));
        showBar();
    } else {
        showNoPhoneState();
    }
    emit changed();
}

void AppItem::setTarget(const PhoneHandle &phone)
{
    app.target = phone;
    // An invalid handle empties the label; the tooltip mirrors the text so a wrapped serial can
    // still be read in full.
    m_targetLabel->setText(phone.isValid() ? QStringLiteral("安装到：") + targetText() : QString());
    m_targetLabel->setToolTip(m_targetLabel->text());
    setTargetShown(isTargetShown());
    updateAllPhonesAction();
}

QString AppItem::targetText() const
{
    if (!app.target.isValid())
        return QString();
    // A ListedPhone with only the handle filled in, so the title comes from the serial and model
    // alone.
    ListedPhone phone;
    phone.handle = app.target;
    return PhoneList::title(phone);
}

void AppItem::setTargetShown(bool shown)
{
    m_targetShown = shown;
    // The label shows only when it is both wanted and names a phone. The waiting status is
    // refreshed because waitingText() depends on m_targetShown.
    m_targetLabel->setVisible(shown && app.target.isValid());
    if (m_waitingForPhone && !downloading && !isFinished())
        setStatus(waitingText());
}

bool AppItem::isTargetShown() const { return m_targetShown; }

bool AppItem::isTargetAttached() const
{
    // A row without a target follows whichever phone is connected; one with a target waits for
    // that serial.
    return app.target.isValid() ? Phone::instance().isAttached(app.target.serial) : Phone::instance().isConnected();
}

bool AppItem::isFileReady() const
{
    // Ready means the download has ended, the record was read from a file and that file is on
    // disk.
    return !downloading && app.fromApkFile && !app.fileName.isEmpty() && QFileInfo(app.fileName).isFile();
}

void AppItem::setSeveralPhones(bool several)
{
    m_severalPhones = several;
    updateAllPhonesAction();
}

void AppItem::updateAllPhonesAction()
{
    // With one phone the row keeps the default context menu; only with several does right-click
    // list the row's actions.
    m_allPhonesAction->setVisible(m_severalPhones);
    m_allPhonesAction->setEnabled(m_severalPhones && isFileReady());
    setContextMenuPolicy(m_severalPhones ? Qt::ActionsContextMenu : Qt::DefaultContextMenu);
}

QString AppItem::waitingText() const
{
    // Told which phone when the row names one: plugging another in does not help.
    if (m_targetShown && app.target.isValid())
        return QStringLiteral("请连接手机 %1")
            .arg(app.target.model.isEmpty() ? app.target.serial : app.target.model);
    return QStringLiteral("请用USB数据线连接手机");
}

// The file argument is not used: the transfer opens the file itself.
void AppItem::startRequest(QString networkApk, QFile *)
{
    startRequest(networkApk);
}

void AppItem::startRequest(QString networkApk)
{
    downloading = true;
    installFailed = false;
    // A record that already has bytes (a restored partial download) goes on from them, not from
    // zero.
    bytesAtResume = app.bytes;
    if (app.bytes != 0)
        resumed = true;
    if (WindowHost *window = WindowHost::current())
        window->showPage(5);
    installCounter = 0;
    // Only http or https addresses are fetched; the partial file is kept and no button is offered.
    if (!isWebAddress(QUrl(networkApk))) {
        failDownload(QStringLiteral("下载地址不是 http 或 https 网址，不能下载。"), true);
        setButton(ButtonAction::None);
        return;
    }
    if (app.fileName.isEmpty()) {
        // A new name in the download folder that no other row has claimed.
        const CreatedFile created = createDownloadFile(DownloadSettings::instance()->downloadPath,
                                                       downloadFileName(networkApk), targetsInUse());
        if (created.path.isEmpty()) {
            failDownload(QStringLiteral("下载文件失败,不能创建文件！") + created.error, true);
            return;
        }
        setCreatedFile(created);
    }
    registerTarget();
    setStatus(tr("wait_download"));
    m_size->setText(formatSize(QString::number(totalBytes)));
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
    // play() starts only from the stopped state, so a row meant to run is first marked stopped.
    // One restored as paused shows the Play button instead.
    if (paused == 0) {
        paused = 1;
        play();
    } else {
        showBar();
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
    // For example, total 3,000,000 and 1,500,000 bytes on disk give a maximum of 3000, a value of
    // 1499 and 49%. Units of 1000 bytes keep large files within int, and the −1 keeps a complete
    // file at 99%.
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
    // Starts only from the stopped state, only for a download rather than a local file, and only
    // once a file name exists.
    if (paused != 1 || app.fromApkFile || app.fileName.isEmpty())
        return;
    if (!prepareOwnFile())
        return;
    paused = 0;
    setFailureReason(QString());
    showBar();
    dropTransfer();
    // A new id per start, so signals from a transfer replaced by this one are dropped.
    m_transferId = ++transferCounter;
    m_transfer = DownloadTransfer::create(m_transferId, app.downloadUrl, app.fileName, m_fileId, app);
    connect(m_transfer, &DownloadTransfer::started, this, &AppItem::transferStarted);
    connect(m_transfer, &DownloadTransfer::progress, this,
            [this](int id, qint64 bytes, qint64 total) {
                if (id == m_transferId)
                    downloadProgress(bytes, total);
            });
    connect(m_transfer, &DownloadTransfer::finished, this, &AppItem::transferFinished);
    // Started through the event loop, after every connection is made, so no signal from the start
    // can be missed.
    QMetaObject::invokeMethod(m_transfer, "start", Qt::QueuedConnection);
    setStatus(tr("downloadding"));
    setButton(ButtonAction::Pause);
    emit changed();
}

bool AppItem::prepareOwnFile()
{
    const FileIdentity now = fileIdentity(app.fileName);
    // A missing file is made again only if this row had made it (it holds an identity) or it lies
    // in the download folder; the download then starts again from byte 0.
    if (!now.valid) {
        // Gone (the user removed it): made anew under the row's name, never over anything.
        if (m_fileId.valid || isInsideDownloadFolder(app.fileName, DownloadSettings::instance()->downloadPath)) {
            const CreatedFile created = createNewFile(app.fileName);
            if (!created.path.isEmpty()) {
                m_fileId = created.identity;
                app.bytes = 0;
                bytesAtResume = 0;
                resumed = false;
                return true;
            }
        }
        // keepPartial is true: there is nothing of the row's to remove here.
        failDownload(QStringLiteral("下载文件失败,不能创建文件！") + QDir::toNativeSeparators(app.fileName), true);
        return false;
    }
    if (m_fileId.valid) {
        if (now == m_fileId)
            return true;
    } else if (isInsideDownloadFolder(app.fileName, DownloadSettings::instance()->downloadPath)) {
        // A restored row goes on with its partial file, checked when the list was read.
        m_fileId = now;
        return true;
    }
    // The file on disk is not the one this row made, or, without a known identity, it lies outside
    // the download folder: the row refuses to write to it.
    failDownload(QStringLiteral("下载文件 %1 已被别的文件替换，不再写入。请删除这个任务后重新下载。")
                     .arg(QDir::toNativeSeparators(app.fileName)),
                 true);
    return false;
}

void AppItem::pause()
{
    QMutexLocker lock(&mutex);
    // Only a running download can be paused; a second call does nothing.
    if (paused != 0)
        return;
    paused = 1;
    // Waits the moment the download thread needs to close the file, so the
    // bytes on disk are known and stay put.
    if (m_transfer) {
        m_transfer->disconnect(this);
        // Returns the bytes written once the transfer has closed the file; with no transfer, the
        // size on disk is used instead.
        app.bytes = m_transfer->stopAndWait();
        m_transfer->deleteLater();
        m_transfer = nullptr;
    } else {
        const QFileInfo partial(app.fileName);
        app.bytes = partial.isFile() ? partial.size() : 0;
    }
    setStatus(tr("pause_download"));
    setButton(ButtonAction::Play);
    QTimer::singleShot(10, this, &AppItem::deleteReply);
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
    resumed = true;
    // The next start resumes from here, and the bar shows the bytes kept.
    bytesAtResume = app.bytes;
    showProgress();
    emit changed();
}

void AppItem::deleteReply()
{
    // The transfer objects are released as soon as they end; nothing is left here.
}


void AppItem::transferStarted(int id, qint64 offset, qint64 expectedSize)
{
    if (id != m_transferId || paused != 0)
        return;
    // The offset is where the transfer actually resumed; it may differ from the bytes asked for,
    // so the shown progress starts from it.
    bytesAtResume = offset;
    resumed = offset != 0;
    app.bytes = offset;
    if (expectedSize > 0)
        totalBytes = expectedSize;
    showProgress();
}

void AppItem::readyRead()
{
    // The bytes are written on the download thread (DownloadTransfer).
}

void AppItem::downloadProgress(qint64 received, qint64 total)
{
    // Progress that arrives after a pause, or after the transfer was let go, would move the bar
    // past the bytes recorded.
    if (paused != 0 || !m_transfer)
        return;
    app.bytes = received;
    if (total > 0)
        totalBytes = total;
    showProgress();
}

void AppItem::showProgress()
{
    // Once the file is read, its size is what was read of it: for a split
    // set all its parts, not the archive's bytes.
    m_size->setText(app.fromApkFile && !app.size.isEmpty() ? formatSize(app.size)
                                                          : formatSize(QString::number(totalBytes)));
    // An unknown total leaves the bar as it is. Otherwise, as in restoreDownloadState, the bar
    // counts in units of 1000 bytes and a complete file shows 99% until the download is done; the
    // value never drops below 0.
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
    // downloading stays true, so Retry in pauseButtonClicked resumes the download through play()
    // rather than reinstalling.
    downloading = true;
    dropTransfer();
    // Only the row's own file, checked against the identity it was made with, is removed.
    if (!keepPartial && !app.fileName.isEmpty())
        removeOwnFile(app.fileName, m_fileId);
    const QFileInfo partial(app.fileName);
    app.bytes = partial.isFile() ? partial.size() : 0;
    bytesAtResume = app.bytes;
    // Told apart from a failed install: the phone had nothing to do with it.
    setStatus(QStringLiteral("下载失败"), QString::fromLatin1(failedStyle));
    setFailureReason(reason);
    // Retry needs a file to resume into; a row that never got one gets no button.
    setButton(app.fileName.isEmpty() ? ButtonAction::None : ButtonAction::Retry);
    emit changed();
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
}

void AppItem::transferFinished(int id, int result, QString reason, qint64 bytes, qint64 total, App read)
{
    if (id != m_transferId || paused != 0)
        return;
    app.bytes = bytes;
    if (result != DownloadTransfer::Downloaded) {
        // A file that turned out not to be an APK is removed; any other failure keeps the partial
        // file for a resume.
        failDownload(reason, result != DownloadTransfer::NotApk);
        return;
    }
    // When the row expects a given package and the download holds another, the file is removed so
    // the next start fetches it anew.
    if (!m_expectedPackage.isEmpty() && read.packageName != m_expectedPackage) {
        failDownload(QStringLiteral("下载到的安装包是另一个应用（%1），不是要更新的应用。请稍后点击开始重新下载。")
                         .arg(read.packageName),
                     false);
        return;
    }
    totalBytes = qMax(totalBytes, total);
    // The read record keeps the row's file, URL, byte count and target, and is marked as read from
    // a file.
    read.fileName = app.fileName;
    read.downloadUrl = app.downloadUrl;
    read.bytes = bytes;
    read.fromApkFile = true;
    read.target = app.target;
    m_read = read;
    netwokFinished();
}

void AppItem::netwokFinished()
{
    // The same guard as transferFinished: a row paused or retired in between does not switch to
    // the read record.
    if (paused != 0 || !m_transfer)
        return;
    m_transfer->deleteLater();
    m_transfer = nullptr;
    downloading = false;
    app = m_read;
    showProgress();
    m_name->setText(app.appName);
    const QImage icon = app.iconPixmap();
    m_image->setPixmap(icon.isNull() ? QPixmap(QStringLiteral(":/Resources/default_app_icon.png")).scaled(60, 60)
                                     : QPixmap::fromImage(icon));
    m_progress->setValue(0);
    updateType();
    updateAllPhonesAction();
    emit changed();
    // false only for a row whose install had already failed; it then shows the failure and does
    // not re-emit checkItem.
    if (!installOrWaitForPhone())
        return;
    if (m_checkBox->isChecked())
        emit checkItem(this, true);
}


void AppItem::restoreAsDownloaded(bool failed)
{
    // A restored row whose download had finished goes straight to installing, or to showing its
    // failure, as when it was saved.
    installFailed = failed;
    downloading = false;
    paused = 0;
    app.fromApkFile = true;
    installOrWaitForPhone();
}

bool AppItem::installOrWaitForPhone()
{
    // A failed row stays failed until reinstall() or followTarget clears the flag.
    if (installFailed) {
        failedInstall();
        return false;
    }
    if (isTargetAttached()) {
        m_waitingForPhone = false;
        setStatus(QStringLiteral("等待安装"));
        // "下载完成" shows only for a downloaded row; a local file gets an empty note.
        showNote(downloading || app.downloadUrl.isEmpty() ? QString() : QStringLiteral("下载完成"));
        setButton(ButtonAction::None);
        emit install(app);
    } else {
        showNoPhoneState();
    }
    return true;
}

void AppItem::showNoPhoneState()
{
    // Any failure is cleared, as the phone that would retry is gone; the row resumes through
    // followTarget when it comes back.
    m_waitingForPhone = true;
    setFailureReason(QString());
    setStatus(waitingText());
    showNote(QStringLiteral("等待连接手机"));
    installing = false;
    m_progress->setValue(0);
    setButton(ButtonAction::None);
}

void AppItem::startInstallAnimation(bool start)
{
    installing = true;
    m_waitingForPhone = false;
    setButton(ButtonAction::None);
    showBar();
    m_count->hide();
    m_percent->setText(QStringLiteral("0"));
    m_progress->setValue(0);
    setFailureReason(QString());
    setStatus(QStringLiteral("正在安装"), QStringLiteral("color:#00BF05"));
    m_byteProgress = false;
    m_installDone = 0;
    m_installTotal = 0;
    m_waitTicks = 0;
    m_speed = 0;
    // Only a fresh start resets the counter and starts the timer; with start false, the timer is
    // left as it was.
    if (start) {
        installCounter = 0;
        installTimer.start();
    }
}

void AppItem::installProgress(qint64 done, qint64 total)
{
    // Progress counts only while installing and with a known size.
    if (!installing || total <= 0)
        return;
    done = qBound<qint64>(0, done, total);
    // The first report, or one that goes backwards (a new push), switches the row to byte progress
    // and starts the speed measurement anew.
    if (!m_byteProgress || done < m_installDone) {
        m_byteProgress = true;
        m_speedMark = done;
        m_speed = 0;
        m_speedClock.start();
        showBar();
        m_count->hide();
    }
    m_installDone = done;
    m_installTotal = total;
    // Over half a second or more, so that the figure does not flicker.
    const qint64 ms = m_speedClock.elapsed();
    if (ms >= 500) {
        // For example, 5,000,000 bytes in 1000 ms gives 5,000,000 B/s, shown as "4.8 MB/s".
        m_speed = double(done - m_speedMark) * 1000.0 / double(ms);
        m_speedMark = done;
        m_speedClock.restart();
    }
    m_progress->setMaximum(1000);
    // Per mille for the bar and percent for the text: 250 of 1000 bytes gives 250 and 25.
    m_progress->setValue(int(done * 1000 / total));
    m_percent->setText(QString::number(done * 100 / total));
    if (done < total) {
        setStatus(m_speed > 0 ? QStringLiteral("正在安装 ") + speedText(m_speed) : QStringLiteral("正在安装"),
                  QStringLiteral("color:#00BF05"));
    } else {
        // All bytes are sent: timerDone counts the ticks from here to decide when to show the hint
        // to confirm on the phone.
        m_waitTicks = 0;
        setStatus(QStringLiteral("正在安装"), QStringLiteral("color:#00BF05"));
    }
}

void AppItem::timerDone()
{
    if (m_byteProgress) {
        // The bytes are on the phone: it checks the package, or asks its user.
        if (m_installDone < m_installTotal)
            return;
        ++m_waitTicks;
        const QString text = m_waitTicks >= confirmHintTicks ? confirmOnPhoneText() : QStringLiteral("正在安装");
        setStatus(text, QStringLiteral("color:#00BF05"));
        return;
    }
    // A phone that asks the user to confirm waits silently: say where to look.
    const QString text = installCounter >= confirmHintTicks ? confirmOnPhoneText() : QStringLiteral("正在安装");
    // Without byte reports the bar moves one percent a tick up to 99, about 50 seconds; the hint
    // is set once, at tick 6.
    if (installCounter < 100) {
        m_progress->setMaximum(100);
        m_percent->setText(QString::number(installCounter));
        m_progress->setValue(installCounter);
        if (installCounter == confirmHintTicks)
            setStatus(text, QStringLiteral("color:#00BF05"));
        ++installCounter;
        return;
    }
    // After 100 ticks the percent is hidden and zero to three dots follow the status, by
    // installCounter modulo 4.
    setStatus(text + QString(installCounter % 4, QLatin1Char('.')), QStringLiteral("color:#00BF05"));
    m_percent->hide();
    m_count->hide();
    m_percentSign->hide();
    ++installCounter;
}

void AppItem::failedInstall()
{
    installFailed = true;
    // −1 marks the count as stopped; the timer no longer advances it.
    installCounter = -1;
    installTimer.stop();
    // With the phone gone, only the flag is set: the row keeps the waiting state shown by
    // showNoPhoneState.
    if (isTargetAttached()) {
        installing = false;
        m_progress->setValue(0);
        setStatus(tr("failedInstall"), QString::fromLatin1(failedStyle));
        // The reason follows from the list (setFailureReason) once it is known.
        showNote(m_failureReason, QString::fromLatin1(failedStyle));
        setButton(ButtonAction::Retry);
    }
    emit changed();
}

void AppItem::reinstall()
{
    // The flag is cleared so that installOrWaitForPhone and followTarget do not treat the row as
    // failed again.
    installFailed = false;
    emit install(app);
}

void AppItem::setInstall(bool install)
{
    // Only false marks the row installed, with the current time; true does nothing.
    if (install)
        return;
    setInstalledTime(QString());
    setButton(ButtonAction::None);
}

void AppItem::setInstalledTime(QString text)
{
    // An empty text means now; a given text is kept as it is.
    installedTime = text.isEmpty() ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                   : text;
    // The time stands under "完成时间", the outcome under "状态".
    showNote(installedTime);
    setStatus(QStringLiteral("安装成功"), QStringLiteral("color:#00BF05"));
    setButton(ButtonAction::None);
    m_waitingForPhone = false;
    updateAllPhonesAction();
}

void AppItem::connectChange(PhoneStatus) { followTarget(); }

void AppItem::phonesChanged()
{
    // A model read since the row was queued names the phone better.
    if (app.target.isValid() && app.target.model.isEmpty()) {
        // The model is taken only for a row whose target has none yet, and only if a cleaned
        // non-empty one is now known.
        const QString model = QueueFiles::cleanModel(Phone::instance().phones().find(app.target.serial).handle.model);
        if (!model.isEmpty()) {
            app.target.model = model;
            setTarget(app.target);
            emit changed();
        }
    }
    followTarget();
}

void AppItem::followTarget()
{
    const bool attached = isTargetAttached();
    // Acts only when the attached state flips; repeated signals in the same state do nothing.
    if (attached == m_targetSeen)
        return;
    m_targetSeen = attached;
    // A finished row leaves once the phone's model is known (phoneModelRead).
    if (isFinished() || !app.fromApkFile || downloading)
        return;
    if (attached) {
        if (installing)
            return;
        setStatus(QStringLiteral("等待安装"));
        showNote(QString());
        // A row that was waiting for its phone installs by itself; one that was not is offered
        // Retry instead.
        if (m_waitingForPhone) {
            // Its own phone is back: the row goes on by itself.
            m_waitingForPhone = false;
            installFailed = false;
            setButton(ButtonAction::None);
            emit install(app);
        } else {
            setButton(ButtonAction::Retry);
        }
        return;
    }
    // The phone went away: a failure no longer stands, and the row waits for its phone.
    installFailed = false;
    showNoPhoneState();
}

void AppItem::phoneModelRead()
{
    // Only rows of the phone whose model was read (or of no phone in particular).
    if (app.target.isValid() && app.target.serial != Phone::instance().serialNumber())
        return;
    // isPhoneModelChanged() decides; a finished row that matches it asks its list to remove it.
    if (isFinished() && Phone::instance().isConnected() && isPhoneModelChanged())
        emit removeItem(this, installing);
}

void AppItem::checkStatus(int) { emit checkItem(this, m_checkBox->isChecked()); }
void AppItem::checkDo(bool checked) { m_checkBox->setChecked(checked); }
void AppItem::setChecked(bool checkAll) { m_checkBox->setChecked(checkAll); }

// Bulk start and pause touch only downloads; rows that install or are done are left alone.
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
    // Each checked row asks through its own dialog.
    if (m_checkBox->isChecked())
        clickStatus();
}

bool AppItem::isRunning() { return downloading; }

void AppItem::clickStatus()
{
    RemoveAppDlg dialog(window());
    // A file the program did not download (a dropped APK) is the user's: not offered.
    const bool mayTrash = ownsFile();
    if (!mayTrash)
        dialog.removeFileBox()->hide();
    dialog.exec();
    // exec() runs a nested event loop in which the row may have been removed or retired.
    if (!isLive(this))
        return;
    if (!dialog.accepted)
        return;
    if (dialog.removeFile && mayTrash) {
        // Pausing first stops the writes and records the bytes before the file is moved.
        if (downloading)
            pause();
        const QString path = QDir::toNativeSeparators(app.fileName);
        // The file may still be held for a moment by the aborted transfer.
        std::thread([path] {
            QThread::msleep(500);
            QString error;
            if (!RecycleBin::moveToRecycleBin(path, &error))
                qWarning().noquote() << "delete file failed" << path << error;
        }).detach();
        emit fileToTrash(path);
    }
    // The row leaves its list whether or not the file was moved.
    emit removeItem(this, installing);
}
