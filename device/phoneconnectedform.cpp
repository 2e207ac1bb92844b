/*
 * Shows the connected phone: its model, a screenshot that can be refreshed and saved, the used and
 * free space of internal storage and memory card, and a market page loaded on first show.
 * Connection changes from Phone::instance() drive it. connectChange starts the getprop read and a
 * screenshot at once, and the df read through the single-shot timer; each read reports back
 * through PhoneCommandJob::finished or the screenshot thread's signals. Model and storage figures
 * are cached per serial in m_figures, so switching phones shows the known values at once. The
 * flags m_savePending, m_folderSavePending and m_screenshotAgain tie save requests and repeat
 * reads to the next picture or failure.
 */
#include "device/phoneconnectedform.h"

#include "app/downloadsettings.h"
#include "app/market.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "device/phone.h"
#include "device/phoneproperties.h"
#include "widgets/messagedlg.h"
#include "widgets/qprogressindicator.h"
#include "device/screenshotnotice.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <climits>

namespace {

// Delay before the df read for a phone whose storage has not been read yet.
constexpr int storageDelayMs = 500;
// The area the screenshot is scaled into; it also caps the status label's width.
const QSize screenshotArea(240, 400);

QLabel *label(const QString &name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    // The model and figures come from the phone: shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Progress bars count in ints; very large counts are scaled down together.
void setBar(QProgressBar *bar, qint64 maximum, qint64 value)
{
    // Halving both keeps the ratio the bar shows. A maximum of 5,000,000,000 is halved twice to
    // 1,250,000,000, and the value with it.
    while (maximum > INT_MAX) {
        maximum /= 2;
        value /= 2;
    }
    bar->setMaximum(int(maximum));
    // The value is clamped to 0..maximum, so a used figure above the total fills the bar rather
    // than leaving the range.
    bar->setValue(int(qBound<qint64>(0, value, maximum)));
}

} // namespace

PhoneConnectedForm::PhoneConnectedForm(QWidget *parent)
    : QWidget(parent)
{
    buildForm();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PhoneConnectedForm::timeout);
    connect(m_saveButton, &QPushButton::clicked, this, &PhoneConnectedForm::screenSave);
    connect(m_refreshButton, &QPushButton::clicked, this, &PhoneConnectedForm::refreshScreenshot);
    connect(&m_threadScreenshot, &ThreadScreenshot::gotScreenshot, this, &PhoneConnectedForm::gotScreenshot,
            Qt::UniqueConnection);
    connect(&m_threadScreenshot, &ThreadScreenshot::failed, this, &PhoneConnectedForm::screenshotFailed);
    connect(&m_threadScreenshot, &QThread::finished, this, &PhoneConnectedForm::screenshotThreadDone);
    connect(&m_propertiesJob, &PhoneCommandJob::finished, this, &PhoneConnectedForm::gotProperties);
    connect(&m_storageJob, &PhoneCommandJob::finished, this, &PhoneConnectedForm::gotStorage);
    // Connection changes drive the reads; list changes trim the per-phone cache.
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &PhoneConnectedForm::connectChange);
    connect(&Phone::instance(), &Phone::phonesChanged, this, &PhoneConnectedForm::forgetUnlistedPhones);
}

PhoneConnectedForm::~PhoneConnectedForm()
{
    // The screenshot thread may still be running; disconnecting first stops its signals from
    // reaching this form while it is destroyed.
    m_threadScreenshot.disconnect(this);
}

void PhoneConnectedForm::buildForm()
{
    m_modelLabel = label(QStringLiteral("modelLabel"), this);
    m_screenshotLabel = label(QStringLiteral("screenshotLabel"), this);
    m_screenshotLabel->setFixedSize(screenshotArea);
    m_screenshotLabel->setAlignment(Qt::AlignCenter);
    m_saveButton = new QPushButton(tr("保存截图"), this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_refreshButton = new QPushButton(tr("刷新"), this);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));

    auto *systemTitle = label(QStringLiteral("systemTitleLabel"), this);
    systemTitle->setText(tr("手机内存"));
    m_systemBar = new QProgressBar(this);
    m_systemBar->setObjectName(QStringLiteral("systemStorageBar"));
    m_systemBar->setTextVisible(false);
    m_systemTotalLabel = label(QStringLiteral("systemTotalLabel"), this);
    m_systemAvailableLabel = label(QStringLiteral("systemAvailableLabel"), this);
    m_cardTitleLabel = label(QStringLiteral("cardTitleLabel"), this);
    m_cardTitleLabel->setText(tr("SD卡"));
    m_cardBar = new QProgressBar(this);
    m_cardBar->setObjectName(QStringLiteral("cardStorageBar"));
    m_cardBar->setTextVisible(false);
    m_cardTotalLabel = label(QStringLiteral("cardTotalLabel"), this);
    m_cardAvailableLabel = label(QStringLiteral("cardAvailableLabel"), this);

    m_shotSpinner = new QProgressIndicator(this);
    m_shotSpinner->setObjectName(QStringLiteral("screenshotSpinner"));
    m_shotSpinner->setFixedSize(16, 16);
    m_shotSpinner->hide();
    m_shotStatusLabel = label(QStringLiteral("screenshotStatusLabel"), this);
    m_shotStatusLabel->setWordWrap(true);
    m_shotStatusLabel->setMaximumWidth(screenshotArea.width());
    m_shotStatusLabel->hide();
    auto *status = new QHBoxLayout;
    status->addWidget(m_shotSpinner, 0, Qt::AlignTop);
    status->addWidget(m_shotStatusLabel, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_refreshButton);
    auto *left = new QVBoxLayout;
    left->addWidget(m_modelLabel);
    left->addWidget(m_screenshotLabel);
    left->addLayout(status);
    left->addLayout(buttons);

    // Which figure is which: the total size of the storage, and what is free.
    auto *totalHeader = label(QStringLiteral("storageTotalHeader"), this);
    totalHeader->setText(tr("总容量"));
    auto *availableHeader = label(QStringLiteral("storageAvailableHeader"), this);
    availableHeader->setText(tr("可用"));
    for (QLabel *header : {totalHeader, availableHeader})
        header->setStyleSheet(QStringLiteral("color:#8A9199;"));

    auto *storage = new QGridLayout;
    storage->addWidget(totalHeader, 0, 2);
    storage->addWidget(availableHeader, 0, 3);
    storage->addWidget(systemTitle, 1, 0);
    storage->addWidget(m_systemBar, 1, 1);
    storage->addWidget(m_systemTotalLabel, 1, 2);
    storage->addWidget(m_systemAvailableLabel, 1, 3);
    storage->addWidget(m_cardTitleLabel, 2, 0);
    storage->addWidget(m_cardBar, 2, 1);
    storage->addWidget(m_cardTotalLabel, 2, 2);
    storage->addWidget(m_cardAvailableLabel, 2, 3);
    // Kept so that showEvent can append the market view below the storage grid and the hot-games
    // strip.
    m_rightLayout = new QVBoxLayout;
    m_rightLayout->addLayout(storage);
    auto *hotTitle = label(QStringLiteral("hotTitleLabel"), this);
    hotTitle->setText(tr("热门游戏"));
    m_hotButton = new QPushButton(tr("下载热门游戏"), this);
    m_hotButton->setObjectName(QStringLiteral("hotDownloadButton"));
    m_hotButton->setToolTip(tr("把游戏市场当前的热门游戏下载到安装任务，连接手机后安装"));
    m_hotButton->setCursor(Qt::PointingHandCursor);
    connect(m_hotButton, &QPushButton::clicked, this, &PhoneConnectedForm::hotPage);
    auto *hotStrip = new QHBoxLayout;
    hotStrip->addWidget(hotTitle);
    hotStrip->addStretch(1);
    hotStrip->addWidget(m_hotButton);
    m_rightLayout->addLayout(hotStrip);

    auto *top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addLayout(m_rightLayout, 1);
}

namespace {
std::function<QWebEngineView *(QWidget *)> &hotViewFactory()
{
    // One factory shared by all forms; when none is set, a plain QWebEngineView is made.
    static std::function<QWebEngineView *(QWidget *)> factory;
    return factory;
}
} // namespace

void PhoneConnectedForm::setHotViewFactory(std::function<QWebEngineView *(QWidget *parent)> factory)
{
    // Takes effect only for forms not yet shown, since each form asks for its view on its first
    // show.
    hotViewFactory() = std::move(factory);
}

void PhoneConnectedForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The browser starts and the market page is fetched when the panel is
    // first seen, not when the window is built.
    if (!m_hotView) {
        // m_hotView guards the creation, so later shows reuse the first view and the page loads
        // only once.
        m_hotView = hotViewFactory() ? hotViewFactory()(this) : new QWebEngineView(this);
        m_hotView->setObjectName(QStringLiteral("hotWebView"));
        m_rightLayout->addWidget(m_hotView, 1);
        m_hotView->load(QUrl(marketUrl(QStringLiteral("pc/misc/hot.cgi"))));
    }
}

void PhoneConnectedForm::connectChange(PhoneStatus status)
{
    // The state is read from Phone::instance() rather than from status.
    Q_UNUSED(status)
    m_systemStorageFound = false;
    m_cardStorageFound = false;
    if (Phone::instance().isConnected()) {
        const QString serial = Phone::instance().serialNumber();
        // Compared with the phone last shown, which survives a disconnect. The same phone coming
        // back does not count as turned and keeps its labels and cached figures on screen.
        const bool turned = serial != m_shownSerial;
        if (turned) {
            // A read still under way is the other phone's.
            m_storageJob.cancel();
            showKnownFigures(serial);
        }
        show();
        showPhoneInfo();
        takeScreenshot();
        // A phone just connected is given a moment before its storage is
        // read; one already read answers at once.
        m_timer.start(m_figures.value(serial).system.found ? 0 : storageDelayMs);
        // phoneShown is emitted only on a change of phone, after the reads have been started.
        if (turned)
            emit phoneShown(serial);
    } else {
        // A disconnect stops the storage timer and both reads but leaves a screenshot read
        // running.
        hide();
        m_timer.stop();
        m_propertiesJob.cancel();
        m_storageJob.cancel();
    }
}

void PhoneConnectedForm::showPhoneInfo()
{
    // The reads run while the GUI goes on; a phone that does not answer in
    // time gets its figures left as they were.
    m_propertiesJob.start(adbCommand(Phone::instance().handle(), {QStringLiteral("shell"), QStringLiteral("getprop")}),
                          m_readTimeLimitMs);
}

void PhoneConnectedForm::gotProperties(const QStringList &lines, const QString &error)
{
    // After a time limit the lines that did arrive are still parsed; only the keys found in them
    // are updated.
    if (!error.isEmpty())
        qWarning() << "getprop:" << error;
    for (const QString &line : lines) {
        qDebug() << "Getprop -" << line;
        QString value;
        const PhoneProperties::Key key = PhoneProperties::parseLine(line, &value);
        if (key == PhoneProperties::NoKey)
            continue;
        PhoneProperties::instance().setValue(key, value);
        if (key == PhoneProperties::Model) {
            m_modelLabel->setText(value);
            // The model is cached only under a shown serial, that is, once connectChange has shown
            // a phone.
            if (!m_shownSerial.isEmpty())
                m_figures[m_shownSerial].model = value;
            setPhoneModel(value);
        }
    }
    // Emitted after every read, a failed one included.
    emit phoneInfoShown();
}

void PhoneConnectedForm::takeScreenshot()
{
    // The read under way may have sent its picture already; the caller wants
    // one taken from now on.
    if (m_threadScreenshot.isRunning()) {
        // screenshotThreadDone starts the new read once the running one ends.
        m_screenshotAgain = true;
        return;
    }
    // The handle is bound at each start, so a read follows the phone that was connected when it
    // began.
    m_threadScreenshot.setPhone(Phone::instance().handle());
    showScreenshotReading(true);
    m_threadScreenshot.start();
}

void PhoneConnectedForm::showScreenshotReading(bool reading)
{
    // A slow phone can take many seconds: the user sees the read is under way.
    if (reading) {
        // Clears the red failure style that screenshotFailed may have set.
        m_shotStatusLabel->setStyleSheet(QString());
        m_shotStatusLabel->setText(tr("正在获取手机截图..."));
        m_shotStatusLabel->show();
        m_shotSpinner->show();
        m_shotSpinner->startAnimation();
    } else {
        // Stopping leaves the status label to the caller, which hides it or shows a failure.
        m_shotSpinner->stopAnimation();
        m_shotSpinner->hide();
    }
}

QString PhoneConnectedForm::screenshotStatus() const
{
    return m_shotStatusLabel->isHidden() ? QString() : m_shotStatusLabel->text();
}

ScreenshotNotice *PhoneConnectedForm::notice()
{
    if (!m_notice) {
        m_notice = new ScreenshotNotice(this);
        m_notice->setAttribute(Qt::WA_DeleteOnClose);
    }
    return m_notice;
}

void PhoneConnectedForm::screenshotThreadDone()
{
    if (!m_screenshotAgain)
        return;
    m_screenshotAgain = false;
    // finished() comes just before the thread is done; its end is a moment away.
    m_threadScreenshot.wait(2000);
    // No new read once the phone has gone.
    if (Phone::instance().isConnected())
        takeScreenshot();
}

void PhoneConnectedForm::refreshScreenshot()
{
    takeScreenshot();
}

void PhoneConnectedForm::screenRefrenceAndSave()
{
    // One save at a time: a second request while one waits for its picture is dropped.
    if (m_savePending)
        return;
    m_savePending = true;
    takeScreenshot();
}

QImage PhoneConnectedForm::displayImage(const QImage &screenshot, const QSize &area)
{
    QImage shown = screenshot;
    // Landscape pictures are turned upright for the portrait area. 1920x1080 becomes 1080x1920,
    // which is scaled to fit 240x400 keeping its shape, giving 225x400.
    if (shown.width() > shown.height())
        shown = shown.transformed(QTransform().rotate(90), Qt::FastTransformation);
    return shown.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void PhoneConnectedForm::gotScreenshot(QImage image, int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    m_lastScreenshot = image;
    m_screenshotLabel->setPixmap(QPixmap::fromImage(displayImage(image, m_screenshotLabel->size())));
    showScreenshotReading(false);
    m_shotStatusLabel->hide();
    // A hotkey save is handled before a dialog save, so both can come from the same picture.
    if (m_folderSavePending) {
        m_folderSavePending = false;
        saveToFolder();
    }
    if (m_savePending) {
        m_savePending = false;
        screenSave();
    }
}

void PhoneConnectedForm::screenshotToFolder()
{
    // The hotkey is available even without a phone; it then only shows the notice.
    if (!Phone::instance().isConnected()) {
        qDebug() << "screenshot hotkey: no phone connected";
        notice()->showNoPhone();
        return;
    }
    m_folderSavePending = true;
    takeScreenshot();
}

void PhoneConnectedForm::saveToFolder()
{
    const QDir folder(DownloadSettings::instance()->imagePath);
    const QString stem = QStringLiteral("screenshot-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // Two presses within a second must not overwrite the first picture, and
    // a name taken by anything (a link included) is never written through.
    QString path = folder.filePath(stem + QStringLiteral(".png"));
    // Tries the plain name, then stem-2.png, stem-3.png and so on. NewOnly makes each open fail on
    // any existing name rather than overwrite it.
    for (int n = 2; n <= 1000; ++n) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const bool written = m_lastScreenshot.save(&file, "PNG");
            file.close();
            if (written) {
                qDebug().noquote() << "screenshot saved:" << path;
                notice()->showSaved(path);
                emit screenshotSaved(path);
                return;
            }
            // A picture that could not be encoded leaves no partial file and ends the search as a
            // failure.
            file.remove();
            break;
        }
        // exists follows links, so a dangling link counts as taken only through isSymLink. An open
        // that fails on a name that neither exists nor is a link is a different fault, such as a
        // missing folder, and ends the search.
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            break;
        path = folder.filePath(QStringLiteral("%1-%2.png").arg(stem).arg(n));
    }
    // Reached on an unwritable name, an encoding failure, or when every numbered name tried was
    // taken.
    qWarning().noquote() << "screenshot not saved:" << path;
    showSaveFailed(path);
}

void PhoneConnectedForm::screenshotFailed(const QString &reason)
{
    qDebug() << "no screenshot:" << reason;
    // Another read follows at once: its outcome is the one to show.
    if (m_screenshotAgain)
        return;
    showScreenshotReading(false);
    m_shotStatusLabel->setStyleSheet(QStringLiteral("color:#C0392B;"));
    // The text depends on whether an older picture is still on screen.
    m_shotStatusLabel->setText(m_lastScreenshot.isNull()
                                   ? tr("截图失败：手机没有及时发来画面，请检查连接后点击“刷新”重试。")
                                   : tr("刷新失败：手机没有及时发来画面，上面是之前的截图。请检查连接后点击“刷新”重试。"));
    m_shotStatusLabel->show();
    // Only a hotkey save shows the failure notice; a dialog save just stops waiting.
    if (m_folderSavePending)
        notice()->showFailed();
    // A failed picture must not leave the next refresh-and-save waiting for
    // a picture that never comes.
    m_savePending = false;
    m_folderSavePending = false;
}

void PhoneConnectedForm::screenSave()
{
    // Cleared first, so every return below also ends the waiting request.
    m_savePending = false;
    if (!Phone::instance().isConnected())
        return;
    if (m_lastScreenshot.isNull()) {
        qDebug() << "no screenshot to save yet";
        return;
    }
    const QString suggested =
        suggestedScreenshotPath(DownloadSettings::instance()->imagePath, QDateTime::currentDateTime());
    QFileDialog dialog(this, tr("保存截图"), suggested, tr("PNG 图片 (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    // The dialog would ask about the name as typed ("shot"), not the one the
    // picture gets ("shot.png"): the question is asked below, about that one.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString name = withPngSuffix(dialog.selectedFiles().constFirst());
    // The picture is copied now, so a screenshot arriving while the question is open does not
    // change what is written.
    const QImage picture = m_lastScreenshot;
    // A dangling link is no picture to replace: the new file is not made through it.
    if (!QFileInfo::exists(name)) {
        writeScreenshot(picture, name, false);
        return;
    }
    auto *question = new MessageDlg(this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setCaption(tr("保存截图"));
    question->setMessage(tr("%1 已存在，要替换它吗？").arg(nativePath(name)));
    // The captured copy and name are written only if the user confirms; the question deletes
    // itself on close.
    connect(question, &MessageDlg::ok, this, [this, picture, name] { writeScreenshot(picture, name, true); });
    question->show();
}

void PhoneConnectedForm::writeScreenshot(const QImage &picture, const QString &path, bool replace)
{
    // The suffix picks the format, lower-cased: "shot.JPG" is written as "jpg".
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    bool written = false;
    if (replace) {
        // QSaveFile writes aside and replaces the old file only on commit, so a failed write keeps
        // the old picture.
        QSaveFile file(path);
        written = file.open(QIODevice::WriteOnly) && picture.save(&file, format.constData()) && file.commit();
    } else {
        // Created here or not at all: a file that appeared meanwhile is not overwritten.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            written = picture.save(&file, format.constData());
            file.close();
            if (!written)
                file.remove();
        }
    }
    if (written) {
        qDebug().noquote() << "screenshot saved:" << path;
        return;
    }
    qWarning() << "screenshot not saved:" << path;
    showSaveFailed(path);
}

void PhoneConnectedForm::showSaveFailed(const QString &path)
{
    auto *dlg = new MessageDlg(this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setCaption(tr("保存失败"));
    dlg->setMessage(tr("截图无法保存到 %1").arg(nativePath(path)));
    dlg->hideCancelButton();
    dlg->show();
}

QString PhoneConnectedForm::suggestedScreenshotPath(const QString &folder, const QDateTime &when)
{
    const QString name = when.toString(QStringLiteral("yyyyMMdd-hhmmss")) + QLatin1String(".png");
    // An empty folder gives just the file name.
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

QString PhoneConnectedForm::withPngSuffix(const QString &name)
{
    // The filter promised a PNG: a name without suffix gets it.
    return QFileInfo(name).suffix().isEmpty() ? name + QLatin1String(".png") : name;
}

void PhoneConnectedForm::setCardAreaVisible(bool visible)
{
    // The available label stays visible either way, so the no-card text can show in it.
    m_cardTitleLabel->setVisible(visible);
    m_cardBar->setVisible(visible);
    m_cardTotalLabel->setVisible(visible);
}

void PhoneConnectedForm::timeout()
{
    m_timer.stop();
    const ToolCommand command = adbCommand(Phone::instance().handle(), {QStringLiteral("shell"), QStringLiteral("df")});
    qDebug() << "BusyBoxCommond path" << command.text();
    // The card area is restored before each read; gotStorage hides it again if no card is found.
    setCardAreaVisible(true);
    m_cardAvailableLabel->setStyleSheet(QStringLiteral("color:black"));
    m_storageJob.start(command, m_readTimeLimitMs);
}

void PhoneConnectedForm::showUsage(const StorageUsage &usage, QProgressBar *bar, QLabel *total,
                                   QLabel *available)
{
    // total() and available are formatted from whole numbers. The bar takes both figures divided
    // by 1024, which setBar scales down further if they are still too large.
    total->setText(formatSize(QString::number(usage.total())));
    available->setText(formatSize(QString::number(usage.available)));
    setBar(bar, usage.total() / 1024, usage.used / 1024);
}

void PhoneConnectedForm::gotStorage(const QStringList &output, const QString &error)
{
    if (!error.isEmpty())
        qWarning() << "df:" << error;
    const QStringList lines = StorageParser::usefulLines(output);
    qDebug() << "dir list:" << lines;
    // Passes in which areas this connection has already found.
    StorageReport start;
    start.system.found = m_systemStorageFound;
    start.card.found = m_cardStorageFound;
    const StorageReport report = StorageParser::parse(lines, start);
    // Each area is shown and cached once per connection change; later answers do not overwrite it.
    if (report.system.found && !m_systemStorageFound) {
        showUsage(report.system, m_systemBar, m_systemTotalLabel, m_systemAvailableLabel);
        m_systemStorageFound = true;
        if (!m_shownSerial.isEmpty())
            m_figures[m_shownSerial].system = report.system;
    }
    if (report.card.found && !m_cardStorageFound) {
        showUsage(report.card, m_cardBar, m_cardTotalLabel, m_cardAvailableLabel);
        if (!m_shownSerial.isEmpty())
            m_figures[m_shownSerial].card = report.card;
        // The card's folder is remembered in the application settings under sdFolder.
        QSettings().setValue(QStringLiteral("sdFolder"), report.cardFolder);
        m_cardStorageFound = true;
    }
    const bool complete = m_systemStorageFound && m_cardStorageFound;
    if (!error.isEmpty() && !m_cardStorageFound) {
        // A read cut short says nothing about the card: no "no card" notice
        // and no report for a phone that was only slow.
        qWarning() << "df gave no full answer; the memory card figures are left as they were";
    } else if (!m_cardStorageFound) {
        reportError(QStringLiteral("not found sdcard"));
        setCardAreaVisible(false);
        m_cardAvailableLabel->setText(tr("没有检测到SD卡"));
        m_cardAvailableLabel->setStyleSheet(QStringLiteral("color:red"));
        m_cardBar->setValue(0);
    }
    m_timer.stop();
    // complete is true only when both internal storage and card have been found.
    emit storageShown(complete);
}

void PhoneConnectedForm::showKnownFigures(const QString &serial)
{
    // Set first, so the reads started next cache their answers under this serial.
    m_shownSerial = serial;
    // The last picture is the other phone's screen.
    m_screenshotLabel->clear();
    // An unknown serial gives an empty Figures: no model and nothing found, which clears the
    // labels.
    const Figures known = m_figures.value(serial);
    m_modelLabel->setText(known.model);
    if (known.system.found) {
        showUsage(known.system, m_systemBar, m_systemTotalLabel, m_systemAvailableLabel);
    } else {
        m_systemBar->setValue(0);
        m_systemTotalLabel->clear();
        m_systemAvailableLabel->clear();
    }
    setCardAreaVisible(true);
    m_cardAvailableLabel->setStyleSheet(QStringLiteral("color:black"));
    if (known.card.found) {
        showUsage(known.card, m_cardBar, m_cardTotalLabel, m_cardAvailableLabel);
    } else {
        m_cardBar->setValue(0);
        m_cardTotalLabel->clear();
        m_cardAvailableLabel->clear();
    }
}

void PhoneConnectedForm::forgetUnlistedPhones()
{
    const PhoneList listed = Phone::instance().phones();
    // erase returns the next entry, so the loop advances only when it keeps one.
    for (auto it = m_figures.begin(); it != m_figures.end();) {
        // A phone that left may come back as another one behind the same address.
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_figures.erase(it);
    }
}

void PhoneConnectedForm::hotPage()
{
    // The form starts no download itself; it only emits hotDownload.
    emit hotDownload();
}
