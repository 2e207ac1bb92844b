#include "downloads/appinstallform.h"

#include "app/downloadsettings.h"
#include "app/installfiles.h"
#include "app/json.h"
#include "app/market.h"
#include "widgets/openfolder.h"
#include "app/paths.h"
#include "app/settings.h"
#include "apps/appfilereader.h"
#include "apps/appsettings.h"
#include "device/phone.h"
#include "device/installlocation.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/installfailure.h"
#include "downloads/installpageview.h"
#include "widgets/filefilters.h"
#include "widgets/folderopening.h"
#include "downloads/installfaileddlg.h"
#include "downloads/installsuccessdlg.h"
#include "widgets/windowhost.h"
#include "widgets/messagedlg.h"

#include <QCheckBox>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int installLocationLimitMs = 20000;
constexpr int hotRequestLimitMs = 15000;
constexpr qint64 hotReplyLimitBytes = 1024 * 1024;

QString appKey(const App &app) { return app.appName + QLatin1Char('\n') + app.version; }

QPushButton *toolButton(QWidget *parent, const QString &name, const QString &text, const QString &icon)
{
    auto *button = new QPushButton(QIcon(icon), text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Column widths match the rows' (AppItem).
QWidget *headings(QWidget *parent, QCheckBox *box, const QStringList &titles)
{
    static const int widths[] = {0, 70, 80, 200, 190};
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("headingWidget"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 2, 10, 2);
    layout->addWidget(box);
    layout->addSpacing(66);
    for (int i = 0; i < titles.size() && i < 5; ++i) {
        auto *label = new QLabel(titles.at(i), bar);
        if (widths[i] > 0)
            label->setFixedWidth(widths[i]);
        layout->addWidget(label, widths[i] > 0 ? 0 : 1);
    }
    layout->addSpacing(66);
    return bar;
}
} // namespace

AppInstallForm::AppInstallForm(QWidget *parent)
    : QWidget(parent)
    , m_network(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("AppInstallWidget"));
    buildForm();
    m_successDlg = new InstallSuccessDlg(this);
    m_failedDlg = new InstallFailedDlg(this);

    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &AppInstallForm::connectChange);
    connect(m_installAppButton, &QPushButton::clicked, this, qOverload<>(&AppInstallForm::install));
    connect(m_openDirButton, &QPushButton::clicked, this, &AppInstallForm::openDir);
    connect(&m_worker, &ThreadInstall::installed, this, &AppInstallForm::installed);
    connect(&m_worker, &ThreadInstall::installFailedReason, this, &AppInstallForm::installFailedReason);
    connect(&m_worker, &QThread::finished, this, &AppInstallForm::workerFinished);
    m_reader = new AppFileReader(this);
    connect(m_reader, &AppFileReader::finished, this, &AppInstallForm::fileRead);
    connect(m_installingButton, &QPushButton::clicked, this, &AppInstallForm::clickInstalling);
    connect(m_installedButton, &QPushButton::clicked, this, &AppInstallForm::clickInstalled);
    connect(m_checkAllInstalled, &QCheckBox::clicked, this, &AppInstallForm::checkAll);
    connect(m_checkAllInstalling, &QCheckBox::clicked, this, &AppInstallForm::checkAll);
    connect(m_startButton, &QPushButton::clicked, this, &AppInstallForm::startAll);
    connect(m_pauseButton, &QPushButton::clicked, this, &AppInstallForm::pauseAll);
    connect(m_deleteButton, &QPushButton::clicked, this, &AppInstallForm::deleteAll);
    for (AppItemForm *list : {m_installing, m_installed}) {
        connect(this, &AppInstallForm::addApp, list, &AppItemForm::addApp);
        connect(this, &AppInstallForm::removeApp, list, &AppItemForm::removeApp);
        connect(this, &AppInstallForm::failedInstall, list, &AppItemForm::failedInstall);
        connect(list, &AppItemForm::checkEnable, this, &AppInstallForm::checkEnable);
        connect(list, &AppItemForm::processCheckAll, this, &AppInstallForm::processCheckAll);
    }
    connect(m_installing, &AppItemForm::cancelInstall, this, &AppInstallForm::cancelInstall);
    connect(m_installing, &AppItemForm::reinstall, this, &AppInstallForm::reinstall);
    connect(m_installing, &AppItemForm::processNetworkDownload, this, &AppInstallForm::processNetworkDownload);
    connect(m_installing, &AppItemForm::clickInstalling, this, &AppInstallForm::clickInstalling);
    connect(&m_worker, &ThreadInstall::prvInstall, m_installing, &AppItemForm::prvInstall);
    connect(&m_worker, &ThreadInstall::installProgress, m_installing, &AppItemForm::installProgress);
    connect(&m_worker, &ThreadInstall::installedAll, this, &AppInstallForm::installedAll);

    m_connected = Phone::instance().isConnected();
    m_installed->restore();
    m_installing->restore();
    clickInstalling();
    m_deleteButton->setEnabled(false);
    m_pauseButton->setEnabled(false);
    m_startButton->setEnabled(false);
    m_webView->setUrl(QUrl(marketUrl(QStringLiteral("pc/misc/install.cgi"))));
}

AppInstallForm::~AppInstallForm()
{
    forgetLocationJob();
    m_worker.disconnect(this);
    m_worker.stop();
    // The lists save themselves (pausing their downloads) as they go.
    delete m_installing;
    m_installing = nullptr;
    delete m_installed;
    m_installed = nullptr;
}

void AppInstallForm::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("toolbarWidget"));
    auto *tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(10, 6, 10, 6);
    m_startButton = toolButton(toolbar, QStringLiteral("startButton"), QStringLiteral("开始"),
                               QStringLiteral(":/Resources/start_p.png"));
    m_pauseButton = toolButton(toolbar, QStringLiteral("pauseButton"), QStringLiteral("暂停"),
                               QStringLiteral(":/Resources/pause_p.png"));
    m_deleteButton = toolButton(toolbar, QStringLiteral("deleteButton"), QStringLiteral("删除"),
                                QStringLiteral(":/Resources/delete.png"));
    m_installAppButton = toolButton(toolbar, QStringLiteral("installAppButton"), QStringLiteral("安装应用"),
                                    QStringLiteral(":/Resources/installapp.png"));
    m_openDirButton = toolButton(toolbar, QStringLiteral("openDirButton"), QStringLiteral("打开下载位置"),
                                 QStringLiteral(":/Resources/opendir.png"));
    m_installingButton = new QPushButton(QStringLiteral("进行中"), toolbar);
    m_installingButton->setObjectName(QStringLiteral("installingButton"));
    m_installedButton = new QPushButton(QStringLiteral("已完成"), toolbar);
    m_installedButton->setObjectName(QStringLiteral("installedButton"));
    for (QPushButton *b : {m_startButton, m_pauseButton, m_deleteButton, m_installAppButton, m_openDirButton})
        tools->addWidget(b);
    tools->addStretch(1);
    tools->addWidget(m_installingButton);
    tools->addWidget(m_installedButton);
    layout->addWidget(toolbar);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));

    auto *pageDrag = new QWidget(m_stack);
    pageDrag->setObjectName(QStringLiteral("pageDrag"));
    auto *dragLayout = new QVBoxLayout(pageDrag);
    dragLayout->setContentsMargins(0, 0, 0, 0);
    auto *labelDrag = new QLabel(QStringLiteral("没有安装任务，把APK文件拖到这里即可安装"), pageDrag);
    labelDrag->setObjectName(QStringLiteral("labelDrag"));
    labelDrag->setAlignment(Qt::AlignCenter);
    m_webView = new InstallPageView(pageDrag);
    dragLayout->addWidget(labelDrag);
    dragLayout->addWidget(m_webView, 1);

    auto *pageInstalled = new QWidget(m_stack);
    pageInstalled->setObjectName(QStringLiteral("pageInstalled"));
    auto *installedLayout = new QVBoxLayout(pageInstalled);
    installedLayout->setContentsMargins(0, 0, 0, 0);
    m_checkAllInstalled = new QCheckBox(pageInstalled);
    m_checkAllInstalled->setObjectName(QStringLiteral("checkAllInstalled"));
    installedLayout->addWidget(headings(pageInstalled, m_checkAllInstalled,
                                        {QStringLiteral("任务"), QStringLiteral("类型"), QStringLiteral("大小"),
                                         QStringLiteral("完成时间"), QStringLiteral("状态")}));
    auto *scrollInstalled = new QScrollArea(pageInstalled);
    scrollInstalled->setObjectName(QStringLiteral("scrollAreaInstalled"));
    installedLayout->addWidget(scrollInstalled, 1);

    auto *pageInstalling = new QWidget(m_stack);
    pageInstalling->setObjectName(QStringLiteral("pageInstalling"));
    auto *installingLayout = new QVBoxLayout(pageInstalling);
    installingLayout->setContentsMargins(0, 0, 0, 0);
    m_checkAllInstalling = new QCheckBox(pageInstalling);
    m_checkAllInstalling->setObjectName(QStringLiteral("checkAllInstalling"));
    installingLayout->addWidget(headings(pageInstalling, m_checkAllInstalling,
                                         {QStringLiteral("任务"), QStringLiteral("类型"), QStringLiteral("大小"),
                                          QStringLiteral("进度"), QStringLiteral("状态")}));
    auto *scrollInstalling = new QScrollArea(pageInstalling);
    scrollInstalling->setObjectName(QStringLiteral("scrollAreaInstalling"));
    installingLayout->addWidget(scrollInstalling, 1);

    m_stack->addWidget(pageDrag);
    m_stack->addWidget(pageInstalled);
    m_stack->addWidget(pageInstalling);
    layout->addWidget(m_stack, 1);

    m_installing = new AppItemForm(true, scrollInstalling);
    m_installed = new AppItemForm(false, scrollInstalled);
    m_current = m_installing;
}

QPushButton *AppInstallForm::button(const QString &objectName) const
{
    return findChild<QPushButton *>(objectName);
}

void AppInstallForm::stylePageButtons()
{
    const QString look = QStringLiteral("QPushButton{border-image:url(%1);color:%2;font-weight:bold;"
                                        "min-width:65px;min-height:27px;}");
    const QString hover = look.arg(QStringLiteral(":/Resources/help-rightnav-hover.png"), QStringLiteral("#FF8500"));
    const QString normal = look.arg(QStringLiteral(":/Resources/help-rightnav-normal.png"), QStringLiteral("#498FB0"));
    m_installingButton->setStyleSheet(m_installingPage ? hover : normal);
    m_installedButton->setStyleSheet(m_installingPage ? normal : hover);
}

void AppInstallForm::install()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("安装应用"), QString(),
                                                            apkFileFilter());
    if (!files.isEmpty())
        fileDropped(files);
}

void AppInstallForm::startWorker()
{
    if (m_connected && !m_locationJob)
        m_worker.start(Phone::instance().handle());
}

void AppInstallForm::install(App app)
{
    m_worker.addApp(app);
    m_busy = true;
    startWorker();
}

void AppInstallForm::reinstall(App app)
{
    install(app);
}

void AppInstallForm::workerFinished()
{
    // An app queued while the worker was finishing its last one.
    if (m_worker.pendingCount() > 0)
        startWorker();
}

void AppInstallForm::installFailedReason(App app, QString phoneText)
{
    const QString reason = phoneText.trimmed().isEmpty() && !QFileInfo(app.fileName).isFile()
        ? QStringLiteral("安装包文件不存在，请重新下载或选择文件。")
        : installFailureReason(phoneText);
    m_failureTexts.insert(appKey(app), reason);
}

void AppInstallForm::installed(bool ok, bool, App app)
{
    const QString reason = m_failureTexts.take(appKey(app));
    if (!app.appName.isEmpty() && !m_cancelled.contains(app)) {
        if (ok) {
            App cached = app;
            cached.icon.clear();
            AppSettings::instance().saveApp(cached);
            emit removeApp(0, app);
            if (m_installingPage)
                clickInstalling();
            m_successDlg->setInstalledApp(app);
            m_successDlg->folder = QFileInfo(app.fileName).absolutePath();
            m_successDlg->showTip();
        } else {
            emit failedInstall(0, app);
            for (AppItem *row : m_installing->rows()) {
                if (row->app == app)
                    row->setFailureReason(reason);
            }
            if (Phone::instance().isConnected()) {
                m_failedDlg->setInstalledApp(app);
                m_failedDlg->folder = QFileInfo(app.fileName).absolutePath();
                m_failedDlg->setReason(reason);
                m_failedDlg->showTip();
            }
        }
        emit remove(app.appName);
        emit updatePhoneInfo();
    }
    m_cancelled.removeAll(app);
}

int AppInstallForm::addItem(App app)
{
    m_stack->setCurrentIndex(2);
    m_installing->addApp(app, m_installing->rowCount());
    return m_worker.pendingCount();
}

void AppInstallForm::openDir()
{
    openFolderOrShowPath(window(), DownloadSettings::instance()->downloadPath);
}

void AppInstallForm::connectChange(PhoneStatus)
{
    m_connected = Phone::instance().isConnected();
    if (!m_connected) {
        forgetLocationJob();
        return;
    }
    if (m_locationJob)
        return;
    // Off the GUI thread; the installs wait until the phone knows where they
    // go. A phone that refuses both names of the option keeps its default.
    const int location = Settings::instance()->installApk ? 1 : 2;
    const PhoneHandle phone = Phone::instance().handle();
    QThread *job = QThread::create([phone, location] { InstallLocation::apply(phone, location, installLocationLimitMs); });
    m_locationJob = job;
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    connect(job, &QThread::finished, this, [this, job] {
        if (m_locationJob != job)
            return;
        m_locationJob = nullptr;
        startWorker();
    });
    job->start();
}

void AppInstallForm::forgetLocationJob()
{
    if (!m_locationJob)
        return;
    // It ends by itself within its time limit and deletes itself then.
    disconnect(m_locationJob, nullptr, this, nullptr);
    m_locationJob = nullptr;
}

bool AppInstallForm::isRunning()
{
    return m_worker.isRunning() || m_installing->isRunning();
}

void AppInstallForm::fileDropped(QString fileName)
{
    // A set's base is copied out of its archive to be read, which takes a
    // while for a big game: that is done off this thread, and meanwhile a row
    // stands for the file.
    if (InstallFiles::isSplitSet(fileName) && QFileInfo(fileName).isFile()) {
        readInBackground(QFileInfo(fileName).absoluteFilePath());
        if (WindowHost *window = WindowHost::current())
            window->showPage(5);
        clickInstalling();
        return;
    }
    App app;
    if (!app.readApk(fileName)) {
        showUnreadable(AppFileReader::unreadableReason(fileName));
        return;
    }
    app.fileName = QFileInfo(fileName).absoluteFilePath();
    app.fromApkFile = true;
    queueRead(app);
    if (WindowHost *window = WindowHost::current())
        window->showPage(5);
    clickInstalling();
}

void AppInstallForm::queueRead(const App &app)
{
    const bool known = m_installing->findRow(app) != nullptr;
    addItem(app);
    // A second drop of the same APK is queued again by the list itself.
    if (!known)
        install(app);
}

void AppInstallForm::showUnreadable(const QString &reason)
{
    auto *dlg = new MessageDlg(window());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setCaption(QStringLiteral("错误"));
    dlg->setMessage(reason);
    dlg->hideCancelButton();
    dlg->show();
}

void AppInstallForm::readInBackground(const QString &path)
{
    // Dropped again while it is read: the row on its way is the one.
    for (AppItem *row : m_installing->rows()) {
        if (row->isReading() && row->app.fileName == path)
            return;
    }
    App pending;
    pending.appName = QFileInfo(path).fileName();
    // Rows are told apart by name and version: the path keeps two files of
    // the same name apart until they are read.
    pending.version = path;
    pending.fileName = path;
    AppItem *row = m_installing->addApp(pending, m_installing->rowCount());
    if (!row)
        return;
    m_stack->setCurrentIndex(2);
    row->showReading();
    m_readingRows.insert(m_reader->read(path), row);
}

void AppInstallForm::fileRead(int id, bool ok, App app, QString reason)
{
    const QPointer<AppItem> row = m_readingRows.take(id);
    // The user removed the row while it was read.
    if (!row || !m_installing->rows().contains(row.data()))
        return;
    if (!ok) {
        m_installing->removeItem(row, true);
        showUnreadable(reason);
        return;
    }
    AppItem *same = m_installing->findRow(app);
    if (same && same != row) {
        m_installing->removeItem(row, true);
        queueRead(app);
        return;
    }
    row->readDone(app);
    install(app);
}

void AppInstallForm::fileDropped(QStringList fileName)
{
    for (const QString &path : fileName) {
        if (QFileInfo(path).isFile() && InstallFiles::isInstallFile(path))
            fileDropped(path);
    }
}

void AppInstallForm::netInstall(QString) {}

void AppInstallForm::netInstall(App app)
{
    m_installing->netInstallDo(app, m_installing->rowCount());
    if (WindowHost *window = WindowHost::current())
        window->showPage(5);
    clickInstalling();
}

void AppInstallForm::updateApp(App *app)
{
    if (app)
        netInstall(App(*app));
}

void AppInstallForm::clickInstalling()
{
    m_installingPage = true;
    stylePageButtons();
    if (m_installing->rowCount() > 0) {
        m_stack->setCurrentIndex(2);
        m_current = m_installing;
        processNetworkDownload(m_installing->anyDownloading, m_installing->mixedPause, m_installing->firstPaused);
        m_checkAllInstalling->setChecked(m_installing->allChecked);
    } else {
        m_stack->setCurrentIndex(0);
        m_current = m_installing;
    }
}

void AppInstallForm::clickInstalled()
{
    m_installingPage = false;
    m_stack->setCurrentIndex(1);
    stylePageButtons();
    m_current = m_installed;
    processNetworkDownload(m_installed->anyDownloading, m_installed->mixedPause, m_installed->firstPaused);
    m_checkAllInstalled->setChecked(m_installed->allChecked);
}

void AppInstallForm::ok()
{
    if (pendingUrl.isEmpty())
        return;
    downloadFile(pendingUrl);
    pendingUrl.clear();
}

void AppInstallForm::downloadFile(QString url)
{
    if (m_installing->netInstallDo(url, m_installing->rowCount()))
        clickInstalling();
}

void AppInstallForm::hotDownload()
{
    if (m_hotReply)
        return;
    QNetworkRequest request = marketRequest(marketUrl(QStringLiteral("pc/misc/hot.cgi")),
                                            {{"vc", "1000"}, {"cid", "pc-1"}});
    request.setTransferTimeout(hotRequestLimitMs);
    m_hotReply = m_network->get(request);
    connect(m_hotReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > hotReplyLimitBytes && m_hotReply)
            m_hotReply->abort();
    });
    connect(m_hotReply, &QNetworkReply::finished, this, &AppInstallForm::hotReplyFinished);
}

void AppInstallForm::hotReplyFinished()
{
    QNetworkReply *reply = m_hotReply;
    m_hotReply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "hot download:" << reply->errorString();
        showHotFailure(QStringLiteral("没能下载热门游戏：连不上游戏市场。请检查网络连接，稍后再试。"));
        return;
    }
    const QByteArray body = reply->read(hotReplyLimitBytes);
    bool parsed = false;
    const QVariant value = Json::parse(QString::fromUtf8(body), parsed);
    if (!parsed) {
        qWarning().noquote() << "hot download: no JSON in the reply";
        showHotFailure(QStringLiteral("没能下载热门游戏：游戏市场的回答看不懂。请稍后再试。"));
        return;
    }
    const QString link = value.toMap().value(QStringLiteral("link_url")).toString();
    if (link.isEmpty()) {
        qWarning().noquote() << "hot download: no link_url";
        showHotFailure(QStringLiteral("没能下载热门游戏：游戏市场现在没有推荐热门游戏。请稍后再试。"));
        return;
    }
    downloadFile(link);
}

void AppInstallForm::showHotFailure(const QString &message)
{
    auto *dlg = new MessageDlg(window());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setCaption(QStringLiteral("下载热门游戏"));
    dlg->setMessage(message);
    dlg->hideCancelButton();
    dlg->show();
}

void AppInstallForm::processCheckAll(bool checked)
{
    (m_installingPage ? m_checkAllInstalling : m_checkAllInstalled)->setChecked(checked);
    m_deleteButton->setEnabled(checked);
}

void AppInstallForm::processNetworkDownload(bool anyDownloading, bool mixedPause, bool firstPaused)
{
    if (anyDownloading && mixedPause) {
        m_startButton->setEnabled(true);
        m_pauseButton->setEnabled(true);
    } else if (anyDownloading && firstPaused) {
        m_startButton->setEnabled(true);
        m_pauseButton->setEnabled(false);
    } else if (anyDownloading) {
        m_pauseButton->setEnabled(true);
        m_startButton->setEnabled(false);
    } else {
        m_startButton->setEnabled(false);
        m_pauseButton->setEnabled(false);
    }
}

void AppInstallForm::checkAll()
{
    QCheckBox *box = m_installingPage ? m_checkAllInstalling : m_checkAllInstalled;
    m_current->allChecked = box->isChecked();
    emit m_current->checkDo(box->isChecked());
    m_deleteButton->setEnabled(box->isChecked());
}

void AppInstallForm::startAll()
{
    if (m_current == m_installing) {
        emit m_current->startByCheck();
    } else {
        // Finished apps checked on "已完成" are installed again.
        for (AppItem *row : m_installed->rows()) {
            if (row->isChecked() && QFileInfo(row->app.fileName).isFile()) {
                App app = row->app;
                m_installing->addApp(app, m_installing->rowCount());
                install(app);
            }
        }
    }
    m_pauseButton->setEnabled(true);
    m_startButton->setEnabled(false);
}

void AppInstallForm::pauseAll()
{
    emit m_current->pauseByCheck();
    m_pauseButton->setEnabled(false);
    m_startButton->setEnabled(true);
}

void AppInstallForm::deleteAll()
{
    emit m_current->deleteItem();
    m_startButton->setEnabled(false);
    m_pauseButton->setEnabled(false);
    m_deleteButton->setEnabled(false);
}

void AppInstallForm::checkEnable()
{
    m_deleteButton->setEnabled(true);
}

void AppInstallForm::cancelInstall(App app)
{
    // Only a running install still reports; its report is swallowed. A row
    // that never reached the worker leaves nothing behind.
    if (m_worker.cancelInstall(app))
        m_cancelled.append(app);
    emit remove(app.appName);
}

void AppInstallForm::installedAll()
{
    m_busy = false;
}

void AppInstallForm::phoneModelRead()
{
    m_installed->phoneModelRead();
}
