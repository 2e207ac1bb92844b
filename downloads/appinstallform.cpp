/*
 * Runs the install page: two AppItemForm lists, one for installs in progress and one for finished
 * ones, shown on a stacked widget, and ThreadInstall workers that install APKs on phones. A
 * request goes through resolveTarget, is queued per serial in m_waiting, and then dispatch hands
 * it to the worker bound to that phone in m_workerPhones, or to an idle or new worker. A phone
 * takes installs only once it is in m_ready. phonesChanged starts a location job for each new
 * usable phone, and the job's finish marks the phone ready and dispatches what waited. Worker
 * results come back through installFailedReason, which stores a reason, and installed, which
 * updates rows and shows dialogs.
 */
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
#include "device/phonelist.h"
#include "device/installlocation.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/installfailure.h"
#include "downloads/installpageview.h"
#include "downloads/queuefiles.h"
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
// Time limit passed to InstallLocation::apply for one phone's location command.
constexpr int installLocationLimitMs = 20000;
// Transfer timeout of the hot-game request: the reply fails after this long without data.
constexpr int hotRequestLimitMs = 15000;
// A reply larger than 1 MiB is aborted while it downloads, and no more than this is read.
constexpr qint64 hotReplyLimitBytes = 1024 * 1024;

QString appKey(const App &app)
{
    // Name, version and serial joined by newlines key m_failureTexts, so the same app on two
    // phones keeps two separate reasons.
    return app.appName + QLatin1Char('\n') + app.version + QLatin1Char('\n') + app.target.serial;
}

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
    // Entry 0, the task title, has no fixed width and gets stretch 1; the other four are fixed.
    // Titles beyond five are ignored.
    static const int widths[] = {0, 70, 80, 200, 190};
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("headingWidget"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 2, 10, 2);
    layout->addWidget(box);
    // The 66-pixel spacers on both sides line the titles up with the rows' columns.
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
    // Both dialogs are made once and reused for every install result.
    m_successDlg = new InstallSuccessDlg(this);
    m_failedDlg = new InstallFailedDlg(this);

    // One worker exists from the start; dispatch adds more when several phones install at once.
    m_workers.append(newWorker());
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &AppInstallForm::connectChange);
    connect(&Phone::instance(), &Phone::phonesChanged, this, &AppInstallForm::phonesChanged);
    connect(m_installAppButton, &QPushButton::clicked, this, qOverload<>(&AppInstallForm::install));
    connect(m_openDirButton, &QPushButton::clicked, this, &AppInstallForm::openDir);
    connect(m_allPhonesButton, &QPushButton::clicked, this, &AppInstallForm::installSelectionOnAllPhones);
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
        // A row's request for all phones is wrapped in a one-app list.
        connect(list, &AppItemForm::installOnAllPhones, this, [this](App app) { installOnAllPhones({app}); });
    }
    connect(m_installing, &AppItemForm::cancelInstall, this, &AppInstallForm::cancelInstall);
    connect(m_installing, &AppItemForm::reinstall, this, &AppInstallForm::reinstall);
    connect(m_installing, &AppItemForm::processNetworkDownload, this, &AppInstallForm::processNetworkDownload);
    connect(m_installing, &AppItemForm::clickInstalling, this, &AppInstallForm::clickInstalling);

    // Phones here already take installs as they are (their location was set
    // when they came); only phones that come later are told first.
    const Phone &phone = Phone::instance();
    for (const PhoneHandle &usable : phone.phones().usablePhones())
        m_ready.insert(usable.serial);
    // The followed phone counts as ready too, even when the usable list does not name it.
    if (phone.isConnected())
        m_ready.insert(phone.serialNumber());
    // Called after m_ready is filled, so phones already here start no location job.
    phonesChanged();
    m_installed->restore();
    m_installing->restore();
    // Called after both lists restore, so it shows the in-progress page or the drag page depending
    // on the restored rows.
    clickInstalling();
    m_deleteButton->setEnabled(false);
    m_pauseButton->setEnabled(false);
    m_startButton->setEnabled(false);
    m_webView->setUrl(QUrl(marketUrl(QStringLiteral("pc/misc/install.cgi"))));
}

AppInstallForm::~AppInstallForm()
{
    // Location jobs are stopped first. Worker signals are then cut, so results arriving during
    // teardown reach no slot.
    stopPhoneJobs();
    for (ThreadInstall *worker : std::as_const(m_workers))
        worker->disconnect();
    for (ThreadInstall *worker : std::as_const(m_workers))
        worker->stop();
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
    m_allPhonesButton = toolButton(toolbar, QStringLiteral("allPhonesButton"), QStringLiteral("安装到所有手机"),
                                   QStringLiteral(":/Resources/installapp.png"));
    m_allPhonesButton->setToolTip(QStringLiteral("把勾选的任务也安装到其他已连接的手机"));
    m_allPhonesButton->hide();
    m_installingButton = new QPushButton(QStringLiteral("进行中"), toolbar);
    m_installingButton->setObjectName(QStringLiteral("installingButton"));
    m_installedButton = new QPushButton(QStringLiteral("已完成"), toolbar);
    m_installedButton->setObjectName(QStringLiteral("installedButton"));
    for (QPushButton *b : {m_startButton, m_pauseButton, m_deleteButton, m_installAppButton, m_openDirButton,
                           m_allPhonesButton})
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

    // The order sets the page indexes used elsewhere: 0 is the drag page, 1 finished, 2 in
    // progress.
    m_stack->addWidget(pageDrag);
    m_stack->addWidget(pageInstalled);
    m_stack->addWidget(pageInstalling);
    layout->addWidget(m_stack, 1);

    // true marks the in-progress list. That list is the current one until clickInstalled switches.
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
    // The button of the page being shown gets the hover look; the other gets the normal look.
    m_installingButton->setStyleSheet(m_installingPage ? hover : normal);
    m_installedButton->setStyleSheet(m_installingPage ? normal : hover);
}

void AppInstallForm::install()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("安装应用"), QString(),
                                                            apkFileFilter());
    // A cancelled dialog returns no files, and nothing is queued.
    if (!files.isEmpty())
        fileDropped(files);
}

ThreadInstall *AppInstallForm::newWorker()
{
    auto *worker = new ThreadInstall(this);
    // Each worker reports straight into this form, and its progress signals go straight to the
    // in-progress list.
    connect(worker, &ThreadInstall::installed, this, &AppInstallForm::installed);
    connect(worker, &ThreadInstall::installFailedReason, this, &AppInstallForm::installFailedReason);
    // The worker is captured, so workerFinished knows which phone binding to check.
    connect(worker, &QThread::finished, this, [this, worker] { workerFinished(worker); });
    connect(worker, &ThreadInstall::prvInstall, m_installing, &AppItemForm::prvInstall);
    connect(worker, &ThreadInstall::installProgress, m_installing, &AppItemForm::installProgress);
    connect(worker, &ThreadInstall::installedAll, this, &AppInstallForm::installedAll);
    // installedAll feeds two slots: installedAll clears m_busy.
    connect(worker, &ThreadInstall::installedAll, this, &AppInstallForm::allInstalled);
    return worker;
}

ThreadInstall *AppInstallForm::workerFor(const QString &serial) const
{
    // A linear search of the bindings; nullptr when no worker is bound to that serial.
    for (auto it = m_workerPhones.cbegin(); it != m_workerPhones.cend(); ++it) {
        if (it.value().serial == serial)
            return it.key();
    }
    return nullptr;
}

PhoneHandle AppInstallForm::defaultTarget() const
{
    const Phone &phone = Phone::instance();
    // Uses the followed phone, else the chosen one. The result is invalid when there is neither.
    PhoneHandle target = phone.handle();
    if (!target.isValid())
        target = phone.chosenPhone();
    // A handle without a model borrows it from the phone list entry of the same serial.
    if (target.isValid() && target.model.isEmpty())
        target.model = phone.phones().find(target.serial).handle.model;
    target.model = QueueFiles::cleanModel(target.model);
    return target;
}

App AppInstallForm::resolveTarget(const App &app)
{
    // An app that already has a phone keeps it.
    if (app.target.isValid())
        return app;
    const PhoneHandle phone = defaultTarget();
    if (!phone.isValid())
        return app;
    App resolved = app;
    resolved.target = phone;
    // The stored row gets the phone only when no row for the resolved app exists already;
    // otherwise two rows would describe the same install.
    if (AppItem *row = m_installing->findRow(app); row && !m_installing->findRow(resolved)) {
        row->setTarget(phone);
        m_installing->scheduleSave();
    }
    return resolved;
}

void AppInstallForm::install(App app)
{
    // m_busy stays set until a worker emits installedAll.
    m_busy = true;
    app = resolveTarget(app);
    // A row whose phone is not here waits for it and asks again when it comes.
    if (!app.target.isValid() || !Phone::instance().isAttached(app.target.serial))
        return;
    // Queued even when the phone is not ready yet; the location job's finish dispatches it later.
    m_waiting[app.target.serial].append(app);
    dispatch(app.target.serial);
}

void AppInstallForm::dispatch(const QString &serial)
{
    // A phone without a finished location job keeps its apps in m_waiting.
    if (!m_ready.contains(serial) || !Phone::instance().isAttached(serial))
        return;
    // take empties the queue, so the same apps are never handed over twice.
    const QList<App> apps = m_waiting.take(serial);
    if (apps.isEmpty())
        return;
    ThreadInstall *worker = workerFor(serial);
    if (!worker) {
        for (ThreadInstall *idle : std::as_const(m_workers)) {
            // An idle worker is unbound, not running and holds no pending apps.
            if (!m_workerPhones.contains(idle) && !idle->isRunning() && idle->pendingCount() == 0) {
                worker = idle;
                break;
            }
        }
    }
    if (!worker) {
        worker = newWorker();
        m_workers.append(worker);
    }
    // Binds the worker to the phone. dispatch only gives it apps for this serial until
    // workerFinished unbinds it.
    m_workerPhones.insert(worker, apps.first().target);
    worker->addApps(apps);
    // A worker still ending its last run takes these when it has ended.
    if (!worker->isRunning())
        worker->start(apps.first().target);
}

void AppInstallForm::reinstall(App app)
{
    install(app);
}

void AppInstallForm::workerFinished(ThreadInstall *worker)
{
    // An unbound worker gives an invalid handle, so its pending apps are dropped below.
    const PhoneHandle phone = m_workerPhones.value(worker);
    // An app queued while the worker was finishing its last one.
    if (worker->pendingCount() > 0) {
        if (phone.isValid() && m_ready.contains(phone.serial) && Phone::instance().isAttached(phone.serial)) {
            worker->start(phone);
            return;
        }
        // The phone went: its rows wait for it and ask again.
        while (worker->pendingCount() > 0)
            worker->takeFirst();
    }
    // Unbinding lets dispatch reuse this worker for any phone.
    m_workerPhones.remove(worker);
}

void AppInstallForm::installFailedReason(App app, QString phoneText)
{
    // An empty phone message together with a missing file means the file is gone; any other text
    // is translated by installFailureReason.
    const QString reason = phoneText.trimmed().isEmpty() && !QFileInfo(app.fileName).isFile()
        ? QStringLiteral("安装包文件不存在，请重新下载或选择文件。")
        : installFailureReason(phoneText);
    m_failureTexts.insert(appKey(app), reason);
}

void AppInstallForm::installed(bool ok, bool, App app)
{
    // take removes the reason, so it does not linger. It is empty when no failure text came.
    const QString reason = m_failureTexts.take(appKey(app));
    // A cancelled app's report is swallowed, and so is a report without a name.
    if (!app.appName.isEmpty() && !m_cancelled.contains(app)) {
        if (ok) {
            App cached = app;
            // The icon is cleared before the app is saved.
            cached.icon.clear();
            AppSettings::instance().saveApp(cached);
            // removeApp reaches both lists, since each is connected to it.
            emit removeApp(0, app);
            if (m_installingPage)
                clickInstalling();
            m_successDlg->setInstalledApp(app);
            m_successDlg->folder = QFileInfo(app.fileName).absolutePath();
            m_successDlg->showTip();
        } else {
            emit failedInstall(0, app);
            // A phone that went took its install along: the row waits for it
            // and says so, no failure to tell.
            const bool phoneHere = Phone::instance().isAttached(app.target.serial);
            for (AppItem *row : m_installing->rows()) {
                if (row->app == app && phoneHere)
                    row->setFailureReason(reason);
            }
            if (phoneHere) {
                m_failedDlg->setInstalledApp(app);
                m_failedDlg->folder = QFileInfo(app.fileName).absolutePath();
                m_failedDlg->setReason(reason);
                m_failedDlg->showTip();
            }
        }
        emit remove(app.appName);
        emit updatePhoneInfo();
    }
    // Runs for every report, so one cancellation swallows only one report.
    m_cancelled.removeAll(app);
}

int AppInstallForm::addItem(App app)
{
    // Switches to the in-progress page (index 2).
    m_stack->setCurrentIndex(2);
    m_installing->addApp(app, m_installing->rowCount());
    // Returns the total of apps pending across all workers.
    int pending = 0;
    for (const ThreadInstall *worker : std::as_const(m_workers))
        pending += worker->pendingCount();
    return pending;
}

void AppInstallForm::openDir()
{
    openFolderOrShowPath(window(), DownloadSettings::instance()->downloadPath);
}

void AppInstallForm::connectChange(PhoneStatus) { phonesChanged(); }

void AppInstallForm::phonesChanged()
{
    const Phone &phone = Phone::instance();
    const PhoneList list = phone.phones();
    // attached maps each usable serial to its handle, plus the followed phone when connected.
    QHash<QString, PhoneHandle> attached;
    for (const PhoneHandle &usable : list.usablePhones())
        attached.insert(usable.serial, usable);
    if (phone.isConnected()) {
        const PhoneHandle followed = phone.handle();
        if (followed.isValid())
            attached.insert(followed.serial, followed);
    }
    // known holds every phone with state here: ready phones and those with a location job running.
    QSet<QString> known = m_ready;
    for (auto it = m_locationJobs.cbegin(); it != m_locationJobs.cend(); ++it)
        known.insert(it.key());
    for (const QString &serial : std::as_const(known)) {
        if (attached.contains(serial))
            continue;
        // Gone: what waited for it waits in its rows, which ask again when it is back.
        m_ready.remove(serial);
        forgetLocationJob(serial);
        // The apps it waited for are dropped from the queue. Their rows stay in the list.
        m_waiting.remove(serial);
    }
    for (const PhoneHandle &usable : std::as_const(attached)) {
        // Only a phone that is neither ready nor already in a job starts one.
        if (!m_ready.contains(usable.serial) && !m_locationJobs.contains(usable.serial))
            startLocationJob(usable);
    }

    // Stays true once more than one phone has been listed, even after the others leave.
    m_severalListed = m_severalListed || list.count() > 1;
    const bool severalUsable = list.usablePhones().size() > 1;
    const QString chosen = phone.isConnected() ? phone.serialNumber() : list.chosenSerial();
    m_installing->setPhoneView(m_severalListed, severalUsable, chosen);
    m_installed->setPhoneView(m_severalListed, severalUsable, chosen);
    // The all-phones button shows only while more than one phone is usable.
    m_allPhonesButton->setVisible(severalUsable);
}

void AppInstallForm::startLocationJob(const PhoneHandle &phone)
{
    // Off the GUI thread; the phone's installs wait until it knows where they
    // go. A phone that refuses both names of the option keeps its default.
    const int location = Settings::instance()->installApk ? 1 : 2;
    // The stop flag is shared by the thread's lambda and the LocationJob entry, so
    // forgetLocationJob can ask a running command to end.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QThread *job = QThread::create([phone, location, stop] {
        InstallLocation::apply(phone, location, installLocationLimitMs, [stop] { return stop->load(); });
    });
    const QString serial = phone.serial;
    m_locationJobs.insert(serial, LocationJob{job, stop});
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    connect(job, &QThread::finished, this, [this, job, serial] {
        // A finish from a job that no longer holds this serial's entry is ignored.
        if (m_locationJobs.value(serial).thread != job)
            return;
        m_locationJobs.remove(serial);
        // The phone becomes ready only after its job ends, and what waited is dispatched at once.
        m_ready.insert(serial);
        dispatch(serial);
    });
    job->start();
}

void AppInstallForm::forgetLocationJob(const QString &serial)
{
    // A serial without a job gives an entry with a null thread, and nothing happens.
    const LocationJob job = m_locationJobs.take(serial);
    if (!job.thread)
        return;
    // It ends within a moment and deletes itself then.
    disconnect(job.thread, nullptr, this, nullptr);
    *job.stop = true;
    // Entries whose thread has already deleted itself are pruned before the new one is kept.
    m_endingLocationJobs.removeIf([](const LocationJob &ending) { return ending.thread.isNull(); });
    m_endingLocationJobs.append(job);
}

void AppInstallForm::stopPhoneJobs()
{
    // keys() gives a copy, so forgetLocationJob can remove entries while the loop runs.
    for (const QString &serial : m_locationJobs.keys())
        forgetLocationJob(serial);
    for (const LocationJob &job : std::as_const(m_endingLocationJobs)) {
        // The tool is killed within 100 ms of the request; the bound is for a
        // machine that hardly schedules us.
        if (job.thread && !job.thread->wait(10000))
            qWarning() << "a phone's install location command did not end within 10 s";
    }
    m_endingLocationJobs.clear();
}

bool AppInstallForm::isRunning()
{
    for (ThreadInstall *worker : std::as_const(m_workers)) {
        if (worker->isRunning())
            return true;
    }
    // Any running worker counts, and so does whatever the in-progress list reports as running.
    return m_installing->isRunning();
}

// A single dropped file goes to the default phone only.
void AppInstallForm::fileDropped(QString fileName) { queueFile(fileName, {defaultTarget()}); }

void AppInstallForm::installFilesOn(const QStringList &files, const QList<PhoneHandle> &phones)
{
    QList<PhoneHandle> targets;
    for (PhoneHandle phone : phones) {
        phone.model = QueueFiles::cleanModel(phone.model);
        // Invalid phones and repeated phones are dropped; with none left, nothing is queued.
        if (phone.isValid() && !targets.contains(phone))
            targets << phone;
    }
    if (targets.isEmpty())
        return;
    for (const QString &path : files) {
        if (QFileInfo(path).isFile() && InstallFiles::isInstallFile(path))
            queueFile(path, targets);
    }
}

void AppInstallForm::installOnAllPhones(const QList<App> &apps)
{
    const QList<PhoneHandle> phones = Phone::instance().phones().usablePhones();
    // With fewer than two usable phones, there is no other phone to install on.
    if (phones.size() < 2)
        return;
    bool added = false;
    for (App source : apps) {
        // Only apps read from an APK file that still exists on disk are copied.
        if (!source.fromApkFile || source.fileName.isEmpty() || !QFileInfo(source.fileName).isFile())
            continue;
        // A row that had no phone yet keeps the chosen one, so that it is not queued twice.
        source = resolveTarget(source);
        for (PhoneHandle phone : phones) {
            phone.model = QueueFiles::cleanModel(phone.model);
            App copy = source;
            copy.target = phone;
            // A phone that already has a row for this app is skipped.
            if (m_installing->findRow(copy))
                continue;
            m_installing->addApp(copy, m_installing->rowCount());
            install(copy);
            added = true;
        }
    }
    if (added) {
        m_stack->setCurrentIndex(2);
        clickInstalling();
    }
}

void AppInstallForm::installSelectionOnAllPhones()
{
    QList<App> apps;
    for (AppItem *row : m_current->rows()) {
        if (row->isChecked() && row->isFileReady())
            apps << row->app;
    }
    if (apps.isEmpty()) {
        auto *dlg = new MessageDlg(window());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setCaption(QStringLiteral("安装到所有手机"));
        dlg->setMessage(QStringLiteral("请先勾选已经下载好的任务，再点击“安装到所有手机”。"));
        dlg->hideCancelButton();
        dlg->show();
        return;
    }
    installOnAllPhones(apps);
}

void AppInstallForm::queueFile(const QString &fileName, const QList<PhoneHandle> &phones)
{
    // A set's base is copied out of its archive to be read, which takes a
    // while for a big game: that is done off this thread, and meanwhile a row
    // stands for the file.
    if (InstallFiles::isSplitSet(fileName) && QFileInfo(fileName).isFile()) {
        // Reads the file in the background under its absolute path, so rows compare equal however
        // the file was named.
        readInBackground(QFileInfo(fileName).absoluteFilePath(), phones);
        if (WindowHost *window = WindowHost::current())
            window->showPage(5);
        clickInstalling();
        return;
    }
    App app;
    // An unreadable file shows the reason and queues nothing.
    if (!app.readApk(fileName)) {
        showUnreadable(AppFileReader::unreadableReason(fileName));
        return;
    }
    app.fileName = QFileInfo(fileName).absoluteFilePath();
    app.fromApkFile = true;
    for (const PhoneHandle &phone : phones) {
        // One copy per phone, each with its own row and queue.
        App forPhone = app;
        forPhone.target = phone;
        queueRead(forPhone);
    }
    if (WindowHost *window = WindowHost::current())
        window->showPage(5);
    clickInstalling();
}

void AppInstallForm::queueRead(const App &app)
{
    // Checked before addItem, which adds the row.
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

void AppInstallForm::readInBackground(const QString &path, const QList<PhoneHandle> &phones)
{
    if (phones.isEmpty())
        return;
    // Dropped again while it is read: the row on its way is the one.
    for (AppItem *row : m_installing->rows()) {
        // Only the first phone is compared, because the placeholder row stands for it.
        if (row->isReading() && row->app.fileName == path && row->app.target == phones.first())
            return;
    }
    App pending;
    pending.target = phones.first();
    pending.appName = QFileInfo(path).fileName();
    // Rows are told apart by name and version: the path keeps two files of
    // the same name apart until they are read.
    pending.version = path;
    pending.fileName = path;
    AppItem *row = m_installing->addApp(pending, m_installing->rowCount());
    // When the list adds no row, no read is started.
    if (!row)
        return;
    m_stack->setCurrentIndex(2);
    row->showReading();
    // The read's id keys both maps, so fileRead finds the row and phones again.
    const int id = m_reader->read(path);
    m_readingRows.insert(id, row);
    m_readingPhones.insert(id, phones);
}

void AppInstallForm::fileRead(int id, bool ok, App app, QString reason)
{
    // The QPointer turns to null when the row was deleted meanwhile.
    const QPointer<AppItem> row = m_readingRows.take(id);
    const QList<PhoneHandle> phones = m_readingPhones.take(id);
    // The user removed the row while it was read.
    if (!row || !m_installing->rows().contains(row.data()))
        return;
    if (!ok) {
        m_installing->removeItem(row, true);
        showUnreadable(reason);
        return;
    }
    // The row stands for the first phone; the others get rows of their own.
    for (int i = 1; i < phones.size(); ++i) {
        App forPhone = app;
        forPhone.target = phones.at(i);
        queueRead(forPhone);
    }
    app.target = phones.value(0);
    AppItem *same = m_installing->findRow(app);
    // Another row for the same app and phone exists already: the placeholder goes, and the
    // existing row is queued again.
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

// The overload taking text does nothing.
void AppInstallForm::netInstall(QString) {}

void AppInstallForm::netInstall(App app)
{
    // A network install without a phone goes to the default one.
    if (!app.target.isValid())
        app.target = defaultTarget();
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
    // With rows, the in-progress page is shown with its buttons and check box synced. Without
    // rows, the drag page (index 0) is shown; the in-progress list stays current either way.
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
    // Start and pause follow the finished list's flags.
    processNetworkDownload(m_installed->anyDownloading, m_installed->mixedPause, m_installed->firstPaused);
    m_checkAllInstalled->setChecked(m_installed->allChecked);
}

void AppInstallForm::ok()
{
    // The pending address is used once and then cleared.
    if (pendingUrl.isEmpty())
        return;
    downloadFile(pendingUrl);
    pendingUrl.clear();
}

void AppInstallForm::downloadFile(QString url)
{
    // The page switches only when the list accepted the download.
    if (m_installing->netInstallDo(url, m_installing->rowCount(), defaultTarget()))
        clickInstalling();
}

void AppInstallForm::hotDownload()
{
    // Only one hot-game request runs at a time.
    if (m_hotReply)
        return;
    QNetworkRequest request = marketRequest(marketUrl(QStringLiteral("pc/misc/hot.cgi")),
                                            {{"vc", "1000"}, {"cid", "pc-1"}});
    request.setTransferTimeout(hotRequestLimitMs);
    m_hotReply = m_network->get(request);
    connect(m_hotReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // An aborted reply finishes with an error and shows the network failure message.
        if (received > hotReplyLimitBytes && m_hotReply)
            m_hotReply->abort();
    });
    connect(m_hotReply, &QNetworkReply::finished, this, &AppInstallForm::hotReplyFinished);
}

void AppInstallForm::hotReplyFinished()
{
    // m_hotReply is cleared first, so a new hotDownload can start while this reply is deleted
    // later.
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
    // Reads at most the byte limit, even if more arrived before the abort.
    const QByteArray body = reply->read(hotReplyLimitBytes);
    bool parsed = false;
    const QVariant value = Json::parse(QString::fromUtf8(body), parsed);
    if (!parsed) {
        qWarning().noquote() << "hot download: no JSON in the reply";
        showHotFailure(QStringLiteral("没能下载热门游戏：游戏市场的回答看不懂。请稍后再试。"));
        return;
    }
    // A link_url string is expected in a JSON object; anything else gives an empty link.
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
    // For example, downloads running with some paused enable both buttons; with the first paused,
    // only start; with none paused, only pause.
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
    // The list handles the checking itself through its own signal.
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
            // Only checked finished rows whose file still exists are queued again.
            if (row->isChecked() && QFileInfo(row->app.fileName).isFile()) {
                App app = row->app;
                m_installing->addApp(app, m_installing->rowCount());
                install(app);
            }
        }
    }
    // The buttons flip whether or not anything was started.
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
    if (m_waiting.contains(app.target.serial))
        m_waiting[app.target.serial].removeAll(app);
    for (ThreadInstall *worker : std::as_const(m_workers)) {
        // Every worker is asked; each one that cancels a running install adds a mark for installed
        // to swallow.
        if (worker->cancelInstall(app))
            m_cancelled.append(app);
    }
    emit remove(app.appName);
}

void AppInstallForm::installedAll()
{
    // Cleared when a worker reports that all its apps are done.
    m_busy = false;
}

void AppInstallForm::phoneModelRead()
{
    m_installed->phoneModelRead();
}
