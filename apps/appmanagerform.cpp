/*
 * The app manager page lists the shown phone's installed apps through one AndroidClient per phone
 * serial, splits them into pages, asks the market for updates and recommendations, and runs
 * uninstalls and APK exports. Each listing raises m_listing. Network replies carry that number,
 * and client reports carry their client id, so routeOf and isCurrent can drop the answers of a
 * replaced listing or send them into the KeptList of a phone that is no longer on screen. Reported
 * apps wait in m_incoming and are placed in short time slices; finishListing runs once that queue
 * is empty. AppListPosition decides which page the user comes back to.
 */
#include "apps/appmanagerform.h"

#include "app/downloadsettings.h"
#include "app/market.h"
#include "app/paths.h"
#include "app/replylimit.h"
#include "app/weblog.h"
#include "apps/agentinstaller.h"
#include "apps/androidclient.h"
#include "apps/apkexportjob.h"
#include "apps/appmanagerrules.h"
#include "apps/appplacement.h"
#include "apps/apppage.h"
#include "apps/threaduninstall.h"
#include "apps/updateappdlg.h"
#include "device/phone.h"
#include "apps/appuninstalldlg.h"
#include "widgets/filefilters.h"
#include "widgets/messagedlg.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Property names set on network replies: the listing id, the phone serial and the byte limit the
// reply was started with.
const char *const listingProperty = "lumbraListing";
const char *const phoneProperty = "lumbraPhone";
const char *const limitProperty = "lumbraLimit";
const char *const tabCurrentStyle =
    "QPushButton{border:none;border-bottom:2px solid #449DD8;color:#449DD8;font-weight:bold;padding:4px 10px;}";
const char *const tabOtherStyle =
    "QPushButton{border:none;border-bottom:2px solid transparent;color:#555;padding:4px 10px;}"
    "QPushButton:hover{color:#449DD8;}";

// Plain text, so app names and messages that come from the phone are never read as rich text.
QLabel *plainLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *toolButton(QWidget *parent, const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Message dialogs show text from the phone: never as rich text.
void makePlain(MessageDlg *dialog)
{
    // The label is found by its object name; a dialog without that label is left as it is.
    if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("labelMessage")))
        label->setTextFormat(Qt::PlainText);
}

} // namespace

// Builds the shared entry for one reported app; setIconBytes falls back to the default icon when
// the bytes cannot be used.
static AppEntryPtr listedEntry(const QString &key, int versionCode, const App &app, const QString &description)
{
    auto entry = AppEntryPtr::create();
    entry->app = app;
    entry->key = key;
    entry->versionCode = versionCode;
    entry->description = description;
    entry->setIconBytes(app.icon);
    return entry;
}

AppManagerForm::AppManagerForm(QWidget *parent)
    : QWidget(parent)
    , m_requestTimeoutMs(AppManagerRules::requestTimeoutMs)
{
    setObjectName(QStringLiteral("AppManagerWidget"));
    setAcceptDrops(false);
    m_uninstaller = new ThreadUninstall(this);
    m_updateManager = new QNetworkAccessManager(this);
    m_netAppManager = new QNetworkAccessManager(this);
    m_iconManager = new QNetworkAccessManager(this);
    buildForm();
    // With a zero interval the timer fires whenever the event loop is idle, so drainIncoming
    // places apps between other events.
    m_drain.setInterval(0);
    connect(&m_drain, &QTimer::timeout, this, &AppManagerForm::drainIncoming);

    // Queued, so the slot runs from this form's event loop and not inside the emitter's call.
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &AppManagerForm::connectChange,
            Qt::QueuedConnection);
    // The kept lists and conversations of phones that left go with them.
    connect(&Phone::instance(), &Phone::phonesChanged, this, &AppManagerForm::forgetUnlistedPhones,
            Qt::QueuedConnection);
    connect(m_updateManager, &QNetworkAccessManager::finished, this, &AppManagerForm::gotUpdateApp);
    connect(m_netAppManager, &QNetworkAccessManager::finished, this, &AppManagerForm::gotNetApp);
    connect(m_iconManager, &QNetworkAccessManager::finished, this, &AppManagerForm::gotAppIcon);
    connect(m_uninstaller, &ThreadUninstall::uninstalledAll, this, &AppManagerForm::uninstalledAll,
            Qt::QueuedConnection);
    // Remembers the name of the app being removed, falling back to the package name, for the
    // failure list.
    connect(m_uninstaller, &ThreadUninstall::showApp, this,
            [this](App app) { m_uninstalling = app.appName.isEmpty() ? app.packageName : app.appName; },
            Qt::QueuedConnection);
    connect(m_uninstaller, &ThreadUninstall::uninstalled, this,
            [this](bool ok, QString reason) {
                // Each failure is collected as "name：reason", and all of them are shown together
                // after the run by reportUninstallFailures.
                if (!ok)
                    m_uninstallFailures << QStringLiteral("%1：%2").arg(m_uninstalling, reason);
            },
            Qt::QueuedConnection);
    // The detail panel starts empty, with the disabled operator button.
    showDetail(AppEntryPtr());
}

AppManagerForm::~AppManagerForm()
{
    // Every conversation ends before the agent download they share goes,
    // those replaced and still ending included.
    const QList<AndroidClient *> clients = findChildren<AndroidClient *>(Qt::FindDirectChildrenOnly);
    // Every client is cancelled in one pass before any of them is stopped in a second pass.
    for (AndroidClient *client : clients)
        client->cancel();
    for (AndroidClient *client : clients)
        client->stop();
    m_uninstaller->stop();
    // The export job is cancelled and waited for before the form, its parent, goes away.
    if (m_export) {
        m_export->cancel();
        m_export->wait();
    }
}

// ---- form ------------------------------------------------------------------

void AppManagerForm::buildForm()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 6, 8, 6);
    outer->setSpacing(6);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(6);
    m_installedTab = toolButton(this, QStringLiteral("已安装"), QStringLiteral("installedTabButton"));
    m_updateTab = toolButton(this, QStringLiteral("可更新"), QStringLiteral("updateTabButton"));
    bar->addWidget(m_installedTab);
    bar->addWidget(m_updateTab);
    bar->addSpacing(8);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filterEdit"));
    m_filter->setPlaceholderText(QStringLiteral("查找应用（名称或包名）"));
    m_filter->setClearButtonEnabled(true);
    // Caps the filter at 100 characters.
    m_filter->setMaxLength(100);
    m_filter->setMinimumWidth(180);
    bar->addWidget(m_filter, 1);
    m_installButton = toolButton(this, QStringLiteral("安装应用"), QStringLiteral("installButton"));
    m_uninstallAllButton = toolButton(this, QStringLiteral("卸载选中"), QStringLiteral("uninstallAllButton"));
    m_batchUpdateButton = toolButton(this, QStringLiteral("更新选中"), QStringLiteral("batchUpdateButton"));
    m_allUpdateButton = toolButton(this, QStringLiteral("全部更新"), QStringLiteral("allUpdateButton"));
    m_refreshButton = toolButton(this, QStringLiteral("刷新"), QStringLiteral("refreshButton"));
    for (QPushButton *b : {m_installButton, m_uninstallAllButton, m_batchUpdateButton, m_allUpdateButton,
                           m_refreshButton})
        bar->addWidget(b);
    outer->addLayout(bar);

    auto *middle = new QHBoxLayout;
    middle->setSpacing(8);
    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    m_hint = plainLabel(this, QStringLiteral("labelHint"));
    m_hint->setStyleSheet(QStringLiteral("color:#888;"));
    m_hint->hide();
    left->addWidget(m_hint);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    left->addWidget(m_stack, 1);

    m_pager = new QWidget(this);
    m_pager->setObjectName(QStringLiteral("pagerWidget"));
    m_pagerLayout = new QHBoxLayout(m_pager);
    m_pagerLayout->setContentsMargins(0, 0, 0, 0);
    m_pagerLayout->setSpacing(3);
    // The stretches on both sides centre the pager; page number buttons are inserted later, just
    // before the next button.
    m_pagerLayout->addStretch();
    m_prevButton = toolButton(m_pager, QStringLiteral("上一页"), QStringLiteral("prevButton"));
    m_nextButton = toolButton(m_pager, QStringLiteral("下一页"), QStringLiteral("nextButton"));
    m_pagerLayout->addWidget(m_prevButton);
    m_pagerLayout->addWidget(m_nextButton);
    m_pagerLayout->addStretch();
    // The pager stays hidden until a mode has more than one page (see rebuildPager).
    m_pager->hide();
    left->addWidget(m_pager);
    middle->addLayout(left, 1);
    middle->addWidget(buildDetailPanel());
    outer->addLayout(middle, 1);

    connect(m_installedTab, &QPushButton::clicked, this, &AppManagerForm::uninstallPage);
    connect(m_updateTab, &QPushButton::clicked, this, &AppManagerForm::updatePage);
    connect(m_refreshButton, &QPushButton::clicked, this, qOverload<>(&AppManagerForm::refresh));
    connect(m_installButton, &QPushButton::clicked, this, &AppManagerForm::install);
    connect(m_uninstallAllButton, &QPushButton::clicked, this, &AppManagerForm::uninstallAll);
    connect(m_allUpdateButton, &QPushButton::clicked, this, &AppManagerForm::allUpdate);
    connect(m_batchUpdateButton, &QPushButton::clicked, this, &AppManagerForm::batchUpdate);
    connect(m_prevButton, &QPushButton::clicked, this, &AppManagerForm::previousPage);
    connect(m_nextButton, &QPushButton::clicked, this, &AppManagerForm::nextPage);
    connect(m_filter, &QLineEdit::textChanged, this, &AppManagerForm::filterChanged);
    // The update buttons are enabled only by finishListing, when the listing found installed apps.
    m_allUpdateButton->setEnabled(false);
    m_batchUpdateButton->setEnabled(false);
    markTabs();
}

QWidget *AppManagerForm::buildDetailPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("detailWidget"));
    panel->setFixedWidth(250);
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#detailWidget{background:#F7FAFD;border-left:1px solid #DDE6EE;}"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);

    auto *head = new QHBoxLayout;
    m_icon = new QLabel(panel);
    m_icon->setObjectName(QStringLiteral("labelIcon"));
    m_icon->setFixedSize(60, 60);
    m_icon->setAlignment(Qt::AlignCenter);
    head->addWidget(m_icon);
    auto *facts = new QVBoxLayout;
    m_name = plainLabel(panel, QStringLiteral("labelAppName"));
    m_name->setWordWrap(true);
    m_name->setStyleSheet(QStringLiteral("font-weight:bold;"));
    m_version = plainLabel(panel, QStringLiteral("labelVersion"));
    m_size = plainLabel(panel, QStringLiteral("labelSize"));
    facts->addWidget(m_name);
    facts->addWidget(m_version);
    facts->addWidget(m_size);
    head->addLayout(facts, 1);
    layout->addLayout(head);

    auto *actions = new QHBoxLayout;
    m_operator = toolButton(panel, QStringLiteral("卸载"), QStringLiteral("operatorButton"));
    m_exportButton = toolButton(panel, QStringLiteral("导出安装包"), QStringLiteral("exportButton"));
    actions->addWidget(m_operator);
    actions->addWidget(m_exportButton);
    layout->addLayout(actions);
    m_exportProgress = new QProgressBar(panel);
    m_exportProgress->setObjectName(QStringLiteral("exportProgress"));
    m_exportProgress->setRange(0, 100);
    m_exportProgress->setMaximumHeight(14);
    m_exportProgress->hide();
    layout->addWidget(m_exportProgress);
    m_exportStatus = plainLabel(panel, QStringLiteral("labelExportStatus"));
    m_exportStatus->setWordWrap(true);
    m_exportStatus->hide();
    layout->addWidget(m_exportStatus);

    m_description = new QTextBrowser(panel);
    m_description->setObjectName(QStringLiteral("textDescription"));
    // The browser never follows links itself; anchorClicked decides what happens to each one.
    m_description->setOpenLinks(false);
    m_description->setOpenExternalLinks(false);
    layout->addWidget(m_description, 1);

    connect(m_operator, &QPushButton::clicked, this, &AppManagerForm::appOperator);
    connect(m_exportButton, &QPushButton::clicked, this, &AppManagerForm::exportApk);
    connect(m_description, &QTextBrowser::anchorClicked, this, &AppManagerForm::anchorClicked);
    return panel;
}

void AppManagerForm::markTabs()
{
    const bool updates = m_mode == Mode::Updates;
    // The tab of the current mode gets the underlined style. In Recommendations mode the installed
    // tab counts as current and its text changes.
    m_installedTab->setStyleSheet(QString::fromLatin1(updates ? tabOtherStyle : tabCurrentStyle));
    m_updateTab->setStyleSheet(QString::fromLatin1(updates ? tabCurrentStyle : tabOtherStyle));
    // With three update entries, the tab reads "可更新(3)".
    m_updateTab->setText(m_updates.isEmpty() ? QStringLiteral("可更新")
                                             : QStringLiteral("可更新(%1)").arg(m_updates.size()));
    m_installedTab->setText(m_mode == Mode::Recommendations ? QStringLiteral("热门推荐") : QStringLiteral("已安装"));
}

// ---- phone and listing -------------------------------------------------------

AndroidClient *AppManagerForm::client() const
{
    // Null when the shown phone has no conversation.
    return clientOf(m_shown.serial);
}

AndroidClient *AppManagerForm::clientOf(const QString &serial) const
{
    // value() returns an empty PhoneClient for an unknown serial, so the result is then null.
    return m_clients.value(serial).client;
}

bool AppManagerForm::hasKeptList(const QString &serial) const
{
    const auto it = m_kept.constFind(serial);
    // A kept list counts as ready only when its listing finished and no update check is still
    // waiting to fill it.
    return it != m_kept.constEnd() && it->listed && !it->checking;
}

AndroidClient *AppManagerForm::ensureClient(const PhoneHandle &phone)
{
    // operator[] adds an empty slot for a new serial, which is filled below.
    PhoneClient &slot = m_clients[phone.serial];
    if (slot.client)
        return slot.client;
    if (!m_agent) {
        // Made on first need: it fetches the agent's APK as it is built. One
        // download serves every phone.
        m_agent = new AgentInstaller(this);
        // An agent the market's statement does not vouch for is never put on
        // the phone; the user learns why the list stays empty.
        connect(m_agent, &AgentInstaller::agentApkRefused, this,
                [this](const QString &reason) { showNotice(QStringLiteral("无法读取应用列表"), reason); },
                Qt::QueuedConnection);
    }
    auto *client = new AndroidClient(m_agent, this);
    slot.client = client;
    // The rising id lets routeOf tell this conversation's reports apart from those of one it
    // replaced under the same serial.
    slot.id = ++m_lastClientId;
    const QString serial = phone.serial;
    const int id = slot.id;
    // Reports of a phone not on screen fill its kept list; those of a
    // conversation that was replaced or whose phone left go nowhere.
    connect(client, &AndroidClient::clearApps, this, [this, serial, id] {
        switch (routeOf(serial, id)) {
        case Route::Shown:
            m_listed = false;
            clearApps();
            break;
        case Route::Kept: {
            KeptList &kept = m_kept[serial];
            kept.installed.clear();
            kept.updates.clear();
            kept.listed = false;
            break;
        }
        case Route::Dropped:
            break;
        }
    }, Qt::QueuedConnection);
    connect(client, &AndroidClient::gotApp, this,
            [this, serial, id](QString key, int versionCode, App app, QString description) {
                switch (routeOf(serial, id)) {
                case Route::Shown:
                    gotApp(key, versionCode, app, description);
                    break;
                case Route::Kept:
                    // As in gotApp, apps without icon bytes are left out of the list.
                    if (!app.icon.isEmpty()) {
                        m_kept[serial].installed.append(listedEntry(key, versionCode, app, description));
                    }
                    break;
                case Route::Dropped:
                    break;
                }
            },
            Qt::QueuedConnection);
    connect(client, &AndroidClient::gotAllApps, this, [this, serial, id](bool lookedUp) {
        switch (routeOf(serial, id)) {
        case Route::Shown:
            m_listed = true;
            gotAllApps(lookedUp);
            break;
        case Route::Kept: {
            KeptList &kept = m_kept[serial];
            kept.listed = true;
            // Its update count is there when the phone is chosen again.
            if (!kept.installed.isEmpty()) {
                // keptUpdateAnswer accepts only the answer that carries this id, so a later check
                // for the same phone makes this one's answer stale.
                kept.checkId = --m_lastKeptCheck;
                kept.checking = true;
                postUpdateCheck(kept.installed, kept.apiLevel, kept.checkId, serial);
            }
            break;
        }
        case Route::Dropped:
            break;
        }
    }, Qt::QueuedConnection);
    connect(client, &AndroidClient::gotAndroidVersion, this, [this, serial, id](QString level) {
        const Route route = routeOf(serial, id);
        if (route == Route::Shown)
            gotAndroidVersion(level);
        else if (route == Route::Kept)
            m_kept[serial].apiLevel = level;
    }, Qt::QueuedConnection);
    connect(client, &AndroidClient::replaceAppIcon, this, [this, serial, id](QString package, QByteArray icon) {
        const Route route = routeOf(serial, id);
        if (route == Route::Shown) {
            replaceAppIcon(package, icon);
        } else if (route == Route::Kept && !icon.isEmpty()) {
            KeptList &kept = m_kept[serial];
            // Update entries are copies of the installed ones (see updatesFor), so both lists need
            // the new icon.
            for (const QList<AppEntryPtr> *list : {&kept.installed, &kept.updates}) {
                for (const AppEntryPtr &entry : *list) {
                    if (entry->app.packageName == package)
                        entry->setIconBytes(icon);
                }
            }
        }
    }, Qt::QueuedConnection);
    connect(client, &AndroidClient::replaceAllAppIcon, this, [this, serial, id] {
        if (routeOf(serial, id) == Route::Shown)
            replaceAllAppIcon();
    }, Qt::QueuedConnection);
    return client;
}

AppManagerForm::Route AppManagerForm::routeOf(const QString &serial, int clientId) const
{
    // A conversation that was replaced, or forgotten with its phone, no longer has the id stored
    // for its serial.
    if (m_clients.value(serial).id != clientId)
        return Route::Dropped;
    // Shown only while the form is visible and this serial is on screen; otherwise reports go to a
    // kept list if there is one.
    if (!m_hidden && serial == m_shown.serial)
        return Route::Shown;
    return m_kept.contains(serial) ? Route::Kept : Route::Dropped;
}

void AppManagerForm::startListing(const PhoneHandle &phone, bool force)
{
    // Removing the running client from m_clients first makes its later reports route to Dropped,
    // since its id is gone.
    AndroidClient *running = clientOf(phone.serial);
    if (running && running->isRunning()) {
        // Its reports stop counting now; it ends on its own, without the
        // window waiting for the phone.
        m_clients.remove(phone.serial);
        running->cancel();
        // A thread that has already finished emits no more finished signals, so it is deleted
        // right away instead.
        connect(running, &QThread::finished, running, &QObject::deleteLater);
        if (running->isFinished())
            running->deleteLater();
    }
    AndroidClient *client = ensureClient(phone);
    // A forced listing clears the stored descriptions so they are fetched again.
    if (force)
        client->clearDescriptions();
    client->start(phone);
}

void AppManagerForm::connectChange(PhoneStatus)
{
    Phone &tracking = Phone::instance();
    if (!tracking.isConnected()) {
        // Turned to a phone that cannot be used: the list of the phone
        // turned from is kept for it. A phone that went away itself is
        // listed afresh when it comes back.
        const PhoneList listed = tracking.phones();
        // The list is kept only when a different, usable phone was chosen; otherwise any kept list
        // of the shown phone is dropped.
        if (!m_hidden && m_shown.isValid() && listed.chosenSerial() != m_shown.serial
            && listed.find(m_shown.serial).isUsable())
            keepShownList();
        else
            m_kept.remove(m_shown.serial);
        // m_hidden makes routeOf send the shown phone's reports to its kept list or drop them.
        hide();
        m_hidden = true;
        m_position.forget();
    } else {
        const PhoneHandle phone = tracking.handle();
        // A phone that stays connected keeps its list.
        if (m_hidden || phone != m_shown || !clientOf(phone.serial))
            turnTo(phone);
    }
    // The phone turned from may have left.
    forgetUnlistedPhones();
}

void AppManagerForm::turnTo(const PhoneHandle &phone)
{
    // The list on screen is saved before m_shown is replaced below.
    if (!m_hidden && m_shown.isValid() && m_shown != phone)
        keepShownList();
    // Worked out before m_shown is overwritten; false when the same phone comes back after the
    // form was hidden.
    const bool turned = m_shown != phone;
    m_hidden = false;
    m_shown = phone;
    // The other phone's updates are not this one's.
    if (turned && m_updateDlg)
        m_updateDlg->hide();
    // A kept list is put back instead of listing again.
    if (showKeptList(phone.serial)) {
        emit phoneShown(phone.serial);
        return;
    }
    // The next phone starts from the top of its own list.
    m_position.forget();
    m_noticeShown.clear();
    apiLevel.clear();
    m_listed = false;
    clearApps();
    emit placeholderWanted();
    // phoneShown is emitted only when the phone actually changed.
    if (turned)
        emit phoneShown(phone.serial);
    startListing(phone, false);
}

void AppManagerForm::keepShownList()
{
    // A phone no longer in the list has nothing worth keeping.
    if (!Phone::instance().phones().contains(m_shown.serial))
        return;
    KeptList kept;
    kept.installed = m_installed;
    // Apps still waiting to be placed belong to the list as well.
    for (const Incoming &waiting : std::as_const(m_incoming)) {
        auto entry = AppEntryPtr::create();
        entry->app = waiting.app;
        entry->key = waiting.key;
        entry->versionCode = waiting.versionCode;
        entry->description = waiting.description;
        entry->setIconBytes(waiting.app.icon);
        kept.installed.append(entry);
    }
    kept.updates = m_updates;
    kept.apiLevel = apiLevel;
    kept.noticeShown = m_noticeShown;
    kept.position = m_position;
    kept.mode = m_mode;
    // currentPageIndex is -1 when there are no pages; that is stored as page 0.
    kept.page = qMax(currentPageIndex(), 0);
    kept.listed = m_listed;
    // An update check under way is answered into the kept list.
    kept.checking = m_checking;
    // The running check's reply carries m_listing as its listing property, so keptUpdateAnswer
    // matches it against this id.
    kept.checkId = m_listing;
    m_checking = false;
    m_kept.insert(m_shown.serial, kept);
    // Answers on their way for the view are the kept list's now.
    ++m_listing;
}

bool AppManagerForm::showKeptList(const QString &serial)
{
    const auto it = m_kept.constFind(serial);
    if (it == m_kept.constEnd())
        return false;
    // The kept list is removed either way. One that was neither fully listed nor still being read
    // returns false, so turnTo lists the phone afresh.
    const KeptList kept = m_kept.take(serial);
    AndroidClient *client = clientOf(serial);
    const bool running = client && client->isRunning();
    if (!kept.listed && !running)
        return false;
    // Replies of the other phone's list stop counting.
    clearApps();
    m_listed = kept.listed;
    apiLevel = kept.apiLevel;
    m_noticeShown = kept.noticeShown;
    m_position = kept.position;
    m_installed = kept.installed;
    for (const AppEntryPtr &entry : std::as_const(m_installed)) {
        // Rebuilds the package index that replaceAppIcon uses; entries without a package name are
        // not indexed.
        if (!entry->app.packageName.isEmpty())
            m_installedByPackage.insert(entry->app.packageName, entry);
    }
    m_updates = kept.updates;
    rebuildPages(Mode::Installed);
    rebuildPages(Mode::Updates);
    markTabs();
    // Refresh stays disabled while the conversation is still reading.
    m_refreshButton->setEnabled(!running);
    if (!kept.listed) {
        // The rest of the list is still being read.
        emit placeholderWanted();
        return true;
    }
    // Back where the user left this phone's list; the market is asked for
    // its updates again, as after a listing.
    m_position.forget();
    m_position.restoreOnListed(Mode::Installed);
    m_position.remember(kept.mode, kept.page);
    finishListing();
    if (kept.mode == Mode::Updates && !m_updates.isEmpty()) {
        // The updates known before stand until the market answers anew.
        restorePosition(Mode::Updates);
    }
    return true;
}

void AppManagerForm::forgetUnlistedPhones()
{
    const PhoneList listed = Phone::instance().phones();
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        // A phone that left may come back as another one behind the same address.
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_kept.erase(it);
    }
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        // The phone on screen keeps its conversation even when it is missing from the list.
        if (listed.contains(it.key()) || (it.key() == m_shown.serial && !m_hidden)) {
            ++it;
            continue;
        }
        AndroidClient *client = it->client;
        it = m_clients.erase(it);
        client->cancel();
        connect(client, &QThread::finished, client, &QObject::deleteLater);
        // Deleted at once if it is not running; otherwise it is deleted when its thread ends.
        if (!client->isRunning())
            client->deleteLater();
    }
}

void AppManagerForm::refresh() { refresh(false); }

void AppManagerForm::refresh(bool force)
{
    showingUpdates = true;
    emit placeholderWanted();
    // With no phone shown yet, the tracked phone is taken.
    if (!m_shown.isValid()) {
        m_hidden = false;
        m_shown = Phone::instance().handle();
    }
    startListing(m_shown, force);
}

void AppManagerForm::clearApps()
{
    // Answers still on their way belong to the list that goes now.
    ++m_listing;
    m_checking = false;
    m_incoming.clear();
    m_drain.stop();
    m_listingEnded = false;
    emit prvGotApps();
    // The position is remembered before the pages go, while currentPageIndex still refers to them.
    rememberPosition();
    m_refreshButton->setEnabled(false);
    // Recommendation pages are not released, because m_recommended is fetched only once and reused
    // by later listings.
    for (Mode mode : {Mode::Installed, Mode::Updates}) {
        for (AppPage *page : pagesOf(mode))
            releasePage(page);
        pagesOf(mode).clear();
        entriesOf(mode).clear();
    }
    m_installedByPackage.clear();
    m_selected.reset();
    m_selectedCell = nullptr;
    m_selectedPage = nullptr;
    showDetail(AppEntryPtr());
    showingRecommendations = false;
    m_mode = Mode::Installed;
    syncStack();
    rebuildPager();
    markTabs();
}

void AppManagerForm::gotApp(QString key, int versionCode, App app, QString description)
{
    // Apps reported without icon bytes are never listed.
    if (app.icon.isEmpty())
        return;
    m_incoming.append({key, versionCode, app, description});
    // The timer is started only once for each burst of reports and stops itself when the queue is
    // empty.
    if (!m_drain.isActive())
        m_drain.start();
}

void AppManagerForm::drainIncoming()
{
    // Each timer tick places apps for at most 8 ms, so a list of hundreds of apps is spread over
    // several passes of the event loop.
    constexpr int sliceMs = 8;
    QElapsedTimer slice;
    slice.start();
    while (!m_incoming.isEmpty() && slice.elapsed() < sliceMs) {
        const Incoming next = m_incoming.takeFirst();
        addListed(next.key, next.versionCode, next.app, next.description);
    }
    if (!m_incoming.isEmpty())
        return;
    m_drain.stop();
    // gotAllApps arrived while apps were still queued, so the listing is finished after the last
    // one is placed.
    if (m_listingEnded) {
        m_listingEnded = false;
        finishListing();
    }
}

void AppManagerForm::addListed(const QString &key, int versionCode, const App &app, const QString &description)
{
    showingRecommendations = false;
    const AppEntryPtr entry = listedEntry(key, versionCode, app, description);
    m_installed.append(entry);
    // Only apps with a package name can have their icon replaced later.
    if (!app.packageName.isEmpty())
        m_installedByPackage.insert(app.packageName, entry);
    place(Mode::Installed, entry);
}

// Does nothing with the number it receives.
void AppManagerForm::maximum(int) {}

void AppManagerForm::gotAndroidVersion(QString level) { apiLevel = level; }

void AppManagerForm::replaceAppIcon(QString package, QByteArray icon)
{
    if (icon.isEmpty())
        return;
    // Queued apps have no entry yet, so their icon bytes are replaced in the queue itself.
    for (Incoming &waiting : m_incoming) {
        if (waiting.app.packageName == package)
            waiting.app.icon = icon;
    }
    const AppEntryPtr entry = m_installedByPackage.value(package);
    if (entry) {
        entry->setIconBytes(icon);
        for (AppPage *page : std::as_const(m_installedPages))
            page->refreshIcon(entry);
    }
    for (const AppEntryPtr &update : std::as_const(m_updates)) {
        if (update->app.packageName != package)
            continue;
        update->setIconBytes(icon);
        for (AppPage *page : std::as_const(m_updatePages))
            page->refreshIcon(update);
        if (m_updateDlg)
            m_updateDlg->replaceIcon(*update);
    }
    // The detail panel shows the new icon when its app is the selected one.
    if (m_selected && m_selected->app.packageName == package)
        m_icon->setPixmap(m_selected->pixmap);
}

// Refresh becomes usable again once the client reports that every icon is in.
void AppManagerForm::replaceAllAppIcon() { m_refreshButton->setEnabled(true); }

void AppManagerForm::gotAllApps(bool)
{
    if (!m_incoming.isEmpty()) {
        m_listingEnded = true;
        return;
    }
    finishListing();
}

void AppManagerForm::rememberPosition()
{
    // AppListPosition clamps a page index of -1 (no pages) to 0.
    m_position.remember(m_mode, currentPageIndex());
}

void AppManagerForm::restorePosition(Mode mode)
{
    if (mode != m_mode)
        showMode(mode);
    // keptPage clamps to the last page: kept page 5 with three pages shows page 2. With no pages
    // it returns -1, which showPageIndex ignores.
    showPageIndex(m_position.keptPage(int(pagesOf(mode).size())));
}

void AppManagerForm::finishListing()
{
    // Shows the installed pages, or the recommendations when the phone has no apps.
    uninstallPage();
    // The installed pages are here.
    if (m_position.restoreOnListed(m_mode))
        restorePosition(Mode::Installed);
    emit listShown();
    m_refreshButton->setEnabled(true);

    if (!m_installed.isEmpty()) {
        // The request body is kept so that an empty answer can be reported together with the
        // request.
        m_updateRequestBody = QString::fromUtf8(postUpdateCheck(m_installed, apiLevel, m_listing, m_shown.serial));
        m_checking = true;
        showingRecommendations = false;
        m_allUpdateButton->setEnabled(true);
        m_batchUpdateButton->setEnabled(true);
    } else {
        showingRecommendations = true;
        // With no installed apps there is no update check and no place to return to.
        m_position.drop();
        // Recommendations are requested only once; later listings show the ones already loaded.
        if (m_recommended.isEmpty()) {
            QNetworkRequest request = marketRequest(marketUrl(QStringLiteral(
                "webservice/rest/1.0/market/recommendations/WWW_GAME_TOP_BEST?fetchData=true&start=0&end=20")));
            limitedGet(m_netAppManager, request, AppManagerRules::answerLimit);
        } else {
            showMode(Mode::Recommendations);
        }
        m_allUpdateButton->setEnabled(false);
        m_batchUpdateButton->setEnabled(false);
    }
    // Failures of an uninstall are shown once the list has been read again after it.
    reportUninstallFailures();
}

// ---- market answers ------------------------------------------------------------

QNetworkReply *AppManagerForm::limitedGet(QNetworkAccessManager *manager, const QNetworkRequest &request,
                                          qint64 limit)
{
    QNetworkRequest limited(request);
    limited.setTransferTimeout(m_requestTimeoutMs);
    QNetworkReply *reply = manager->get(limited);
    // The listing id lets isCurrent drop answers that arrive after the list was replaced.
    reply->setProperty(listingProperty, m_listing);
    reply->setProperty(limitProperty, limit);
    // Aborts as soon as the bytes received, or the announced total, exceed the limit.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit)
            reply->abort();
    });
    return reply;
}

QByteArray AppManagerForm::readLimited(QNetworkReply *reply, bool *tooBig)
{
    const qint64 limit = reply->property(limitProperty).toLongLong();
    // One byte more than the limit is read to detect overflow. With a limit of 100, getting 101
    // bytes sets tooBig and returns an empty body.
    const QByteArray body = reply->read(limit + 1);
    *tooBig = body.size() > limit;
    return *tooBig ? QByteArray() : body;
}

bool AppManagerForm::isCurrent(QNetworkReply *reply) const
{
    return reply->property(listingProperty).toInt() == m_listing;
}

QByteArray AppManagerForm::postUpdateCheck(const QList<AppEntryPtr> &installed, const QString &level, int id,
                                           const QString &serial)
{
    QList<AppManagerRules::VersionQuery> queries;
    for (const AppEntryPtr &entry : installed)
        queries.append({entry->key, entry->app.packageName, entry->versionCode});
    const QByteArray body = AppManagerRules::updateRequestBody(queries);
    const QString url = marketUrl(
        QStringLiteral("webservice/rest/1.0/games/versions?ch=DOWNLOAD_VIA_WWW_WEB&apilevel=%1").arg(level));
    qDebug().noquote() << "url:" << url;
    qDebug().noquote() << "body:" << body;
    QNetworkRequest request = marketRequest(url, {{"Content-Type", "application/json"}});
    request.setTransferTimeout(m_requestTimeoutMs);
    QNetworkReply *reply = m_updateManager->post(request, body);
    // The id and serial let gotUpdateApp choose between the view and a phone's kept list.
    reply->setProperty(listingProperty, id);
    reply->setProperty(phoneProperty, serial);
    reply->setProperty(limitProperty, AppManagerRules::answerLimit);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > AppManagerRules::answerLimit || total > AppManagerRules::answerLimit)
            reply->abort();
    });
    return body;
}

QList<AppEntryPtr> AppManagerForm::updatesFor(const QList<AppEntryPtr> &installed,
                                              const QList<AppManagerRules::UpdateOffer> &offers,
                                              QList<AppManagerRules::UpdateOffer> *offered)
{
    QHash<QString, AppManagerRules::UpdateOffer> bySlug;
    for (const auto &offer : offers) {
        // The first offer for a slug wins, so duplicates in the answer are ignored.
        if (!bySlug.contains(offer.slug))
            bySlug.insert(offer.slug, offer);
    }
    QList<AppEntryPtr> updates;
    for (const AppEntryPtr &entry : installed) {
        // Offers are matched by comparing the installed package name with the offer's slug.
        const auto found = bySlug.constFind(entry->app.packageName);
        if (found == bySlug.constEnd())
            continue;
        if (offered)
            offered->append(*found);
        // A separate copy, so the check mark and new version of the update do not change the
        // installed entry.
        auto copy = AppEntryPtr::create(*entry);
        copy->checked = false;
        copy->app.downloadUrl = found->downloadUrl;
        copy->app.newVersion = found->versionName;
        copy->newVersionText = found->versionName;
        updates.append(copy);
    }
    return updates;
}

void AppManagerForm::keptUpdateAnswer(QNetworkReply *reply)
{
    const auto kept = m_kept.find(reply->property(phoneProperty).toString());
    // The answer must be for a kept phone, must still be awaited, and must carry the id of that
    // phone's latest check.
    if (kept == m_kept.end() || !kept->checking || kept->checkId != reply->property(listingProperty).toInt()) {
        qDebug() << "AppManagerForm::gotUpdateApp - answer of an earlier listing, dropped";
        return;
    }
    kept->checking = false;
    bool tooBig = false;
    const QByteArray body = readLimited(reply, &tooBig);
    bool ok = false;
    const QList<AppManagerRules::UpdateOffer> offers = AppManagerRules::parseUpdateAnswer(body, &ok);
    // Without a usable answer the updates known before stand.
    if (ok && !body.isEmpty())
        kept->updates = updatesFor(kept->installed, offers, nullptr);
}

void AppManagerForm::gotUpdateApp(QNetworkReply *reply)
{
    // Scheduled first, so the reply is freed on every return path below.
    reply->deleteLater();
    if (!isCurrent(reply)) {
        // The answer for a phone no longer on screen goes to its kept list.
        keptUpdateAnswer(reply);
        return;
    }
    m_checking = false;
    bool tooBig = false;
    const QByteArray body = readLimited(reply, &tooBig);
    qDebug().noquote() << "AppManagerForm::gotUpdateApp" << logExcerpt(body);
    if (reply->error() != QNetworkReply::NoError)
        qWarning().noquote() << "AppManagerForm::gotUpdateApp -" << reply->errorString();
    // A failed, timed-out or oversized reply arrives as an empty body and ends the check with -1.
    if (body.isEmpty()) {
        reportError(QStringLiteral("not got update app body:%1").arg(m_updateRequestBody));
        m_position.drop();
        emit updateCheckEnded(-1);
        return;
    }
    bool ok = false;
    const QList<AppManagerRules::UpdateOffer> offers = AppManagerRules::parseUpdateAnswer(body, &ok);
    if (!ok) {
        qWarning() << "AppManagerForm::gotUpdateApp - not a list of versions";
        m_position.drop();
        emit updateCheckEnded(-1);
        return;
    }
    // The update pages are rebuilt from scratch for the new answer.
    for (AppPage *page : std::as_const(m_updatePages))
        releasePage(page);
    m_updatePages.clear();
    QList<AppManagerRules::UpdateOffer> offered;
    m_updates = updatesFor(m_installed, offers, &offered);
    for (const AppEntryPtr &entry : std::as_const(m_updates))
        place(Mode::Updates, entry);
    markTabs();
    // A kept position decides whether to go back to the update page. Otherwise the update tab
    // opens on its own whenever there are updates.
    if (m_position.isKept()) {
        if (m_position.restoreOnUpdates(m_mode))
            restorePosition(Mode::Updates);
    } else if (!m_updates.isEmpty()) {
        updatePage();
    }
    // A rescan or an uninstall finds the same updates again: the notice
    // comes back only with an update it has not shown.
    const QSet<QString> keys = AppManagerRules::updateNoticeKeys(offered);
    // The notice dialog opens only for updates it has not shown before, and the shown set is then
    // replaced.
    if (AppManagerRules::updatesAreNews(m_noticeShown, keys)) {
        m_noticeShown = keys;
        if (!m_updateDlg)
            m_updateDlg = new UpdateAppDlg(this);
        m_updateDlg->setApps(m_updates, this);
    }
    emit updateCheckEnded(int(m_updates.size()));
}

void AppManagerForm::gotNetApp(QNetworkReply *reply)
{
    reply->deleteLater();
    if (!isCurrent(reply)) {
        qDebug() << "AppManagerForm::gotNetApp - answer of an earlier listing, dropped";
        return;
    }
    bool tooBig = false;
    const QByteArray body = readLimited(reply, &tooBig);
    qDebug().noquote() << "AppManagerForm::gotNetApp" << logExcerpt(body);
    // Recommendations are filled only once; any later answer is ignored.
    if (!m_recommended.isEmpty())
        return;
    // The bundled default icon is shown until each game's own icon arrives.
    const QByteArray defaultIcon = [] {
        QFile file(QStringLiteral(":/Resources/default_app_icon.png"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    for (const AppManagerRules::Recommendation &game : AppManagerRules::parseRecommendations(body)) {
        auto entry = AppEntryPtr::create();
        entry->app = game.app;
        entry->description = game.description;
        entry->versionCode = game.app.versionCode;
        entry->key = game.app.appName;
        entry->iconUrl = game.iconUrl;
        entry->setIconBytes(defaultIcon);
        m_recommended.append(entry);
        place(Mode::Recommendations, entry);
        if (!game.iconUrl.isEmpty()) {
            QNetworkReply *iconReply = limitedGet(m_iconManager, marketRequest(game.iconUrl), AppManagerRules::iconLimit);
            // The entry's address, as an integer, is what gotAppIcon matches the icon reply
            // against.
            iconReply->setProperty("lumbraEntry", QVariant::fromValue(quintptr(entry.data())));
        }
    }
    if (showingRecommendations)
        showMode(Mode::Recommendations);
}

void AppManagerForm::gotAppIcon(QNetworkReply *reply)
{
    reply->deleteLater();
    bool tooBig = false;
    const QByteArray body = readLimited(reply, &tooBig);
    // Icons that failed to arrive, or were too large, leave the default icon in place.
    if (reply->error() != QNetworkReply::NoError || body.isEmpty())
        return;
    // The entry is looked up, never trusted: the list may have changed meanwhile.
    const quintptr wanted = reply->property("lumbraEntry").value<quintptr>();
    // The address is compared only with the current entries and never dereferenced, so an icon for
    // an entry that has gone is dropped.
    for (const AppEntryPtr &entry : std::as_const(m_recommended)) {
        if (quintptr(entry.data()) != wanted)
            continue;
        entry->setIconBytes(body);
        for (AppPage *page : std::as_const(m_recommendPages))
            page->refreshIcon(entry);
        if (m_selected == entry)
            m_icon->setPixmap(entry->pixmap);
        return;
    }
}

// ---- pages -----------------------------------------------------------------------

QList<AppEntryPtr> &AppManagerForm::entriesOf(Mode mode)
{
    switch (mode) {
    case Mode::Updates:
        return m_updates;
    case Mode::Recommendations:
        return m_recommended;
    default:
        // Any other mode means the installed list.
        return m_installed;
    }
}

QList<AppPage *> &AppManagerForm::pagesOf(Mode mode)
{
    switch (mode) {
    case Mode::Updates:
        return m_updatePages;
    case Mode::Recommendations:
        return m_recommendPages;
    default:
        return m_installedPages;
    }
}

AppPage *AppManagerForm::takePage()
{
    // A spare page from an earlier release is reused before a new one is built.
    if (!m_sparePages.isEmpty())
        return m_sparePages.takeLast();
    auto *page = new AppPage(m_stack);
    page->hide();
    // Connected only once, at creation; pages recycled from the spare pool keep this connection.
    connect(page, &AppPage::showApp, this, &AppManagerForm::showApp);
    return page;
}

void AppManagerForm::releasePage(AppPage *page)
{
    // A selection on the page being released is forgotten along with it.
    if (page == m_selectedPage) {
        m_selectedPage = nullptr;
        m_selectedCell = nullptr;
    }
    page->clearEntries();
    m_stack->removeWidget(page);
    page->hide();
    m_sparePages.append(page);
}

void AppManagerForm::place(Mode mode, const AppEntryPtr &entry)
{
    // Filtered-out entries stay in their entry list and are just not shown, so rebuildPages can
    // bring them back when the filter changes.
    if (!AppManagerRules::matchesFilter(entry->app.appName, entry->app.packageName, m_filterText))
        return;
    QList<AppPage *> &pages = pagesOf(mode);
    // addEntry returns false when the last page is full, and a new page is started.
    if (!pages.isEmpty() && pages.last()->addEntry(entry))
        return;
    AppPage *page = takePage();
    pages.append(page);
    page->addEntry(entry);
    // Only pages of the mode on screen join the stack; syncStack adds the others when the mode
    // changes.
    if (mode == m_mode) {
        m_stack->addWidget(page);
        rebuildPager();
        m_hint->hide();
    }
}

void AppManagerForm::rebuildPages(Mode mode)
{
    QList<AppPage *> &pages = pagesOf(mode);
    // The page on screen is remembered so that the view can stay on it after the rebuild.
    const int shownIndex = mode == m_mode ? currentPageIndex() : 0;
    for (AppPage *page : std::as_const(pages))
        page->clearEntries(false);
    const QList<QList<AppEntryPtr>> placed = AppPlacement::pages(entriesOf(mode), m_filterText);
    const int used = int(placed.size());
    for (int i = 0; i < used; ++i) {
        if (i == pages.size())
            pages.append(takePage());
        for (const AppEntryPtr &entry : placed.at(i))
            pages.at(i)->addEntry(entry);
    }
    // Surplus pages go back to the spare pool.
    while (pages.size() > used)
        releasePage(pages.takeLast());
    for (AppPage *page : std::as_const(pages))
        page->hideUnused();
    // The selected entry is marked again on whichever page now holds it.
    if (m_selected) {
        for (AppPage *page : std::as_const(pages)) {
            if (QWidget *cell = page->cellOf(m_selected)) {
                page->select(cell);
                m_selectedPage = page;
                m_selectedCell = cell;
            }
        }
    }
    if (mode == m_mode) {
        syncStack();
        rebuildPager();
        // Clamped to the new page count: page index 3 with only two pages left shows index 1.
        showPageIndex(qMin(shownIndex, int(pages.size()) - 1));
    }
}

void AppManagerForm::filterChanged()
{
    // The filter is trimmed, and every mode is rebuilt with it, including the modes not on screen.
    m_filterText = m_filter->text().trimmed();
    for (Mode mode : {Mode::Installed, Mode::Updates, Mode::Recommendations})
        rebuildPages(mode);
}

void AppManagerForm::syncStack()
{
    const QList<AppPage *> &pages = pagesOf(m_mode);
    // Pages of other modes are removed going backwards, so the indices still to visit stay valid.
    for (int i = m_stack->count() - 1; i >= 0; --i) {
        QWidget *w = m_stack->widget(i);
        if (!pages.contains(static_cast<AppPage *>(w)))
            m_stack->removeWidget(w);
    }
    // The stack order must match the page list, because page indices are used as stack indices
    // everywhere.
    for (int i = 0; i < pages.size(); ++i) {
        if (m_stack->indexOf(pages.at(i)) != i) {
            m_stack->removeWidget(pages.at(i));
            m_stack->insertWidget(i, pages.at(i));
        }
    }
    QString hint;
    // The hint covers three cases: a filter that matches nothing, the recommendations heading, and
    // an update list that is empty.
    if (pages.isEmpty() && !m_filterText.isEmpty() && !entriesOf(m_mode).isEmpty())
        hint = QStringLiteral("没有找到匹配的应用");
    else if (m_mode == Mode::Recommendations)
        hint = QStringLiteral("手机上还没有应用，试试这些热门游戏：");
    else if (m_mode == Mode::Updates && m_updates.isEmpty())
        hint = QStringLiteral("所有应用都是最新版本");
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

void AppManagerForm::showMode(Mode mode)
{
    m_mode = mode;
    showingUpdates = mode == Mode::Updates;
    syncStack();
    markTabs();
    rebuildPager();
    showPageIndex(0);
    // A selection made on another mode's page is dropped, so the detail panel is cleared.
    if (m_selectedPage && !pagesOf(mode).contains(m_selectedPage.data())) {
        m_selectedPage->select(nullptr);
        m_selectedPage = nullptr;
        m_selectedCell = nullptr;
        m_selected.reset();
    }
    showDetail(m_selected);
}

void AppManagerForm::uninstallPage()
{
    // The recommendations take the installed tab only while the phone has no apps.
    showMode(showingRecommendations && m_installed.isEmpty() ? Mode::Recommendations : Mode::Installed);
}

void AppManagerForm::updatePage() { showMode(Mode::Updates); }

int AppManagerForm::currentPageIndex() const
{
    return m_stack->count() ? m_stack->currentIndex() : -1;
}

AppPage *AppManagerForm::currentPage() const { return qobject_cast<AppPage *>(m_stack->currentWidget()); }

void AppManagerForm::rebuildPager()
{
    const int count = int(pagesOf(m_mode).size());
    // With the same count above one, the existing buttons are kept and only their state is
    // updated.
    if (count == m_pageButtons.size() && count > 1) {
        updatePagerState();
        return;
    }
    qDeleteAll(m_pageButtons);
    m_pageButtons.clear();
    // With one page or none there are no number buttons and no pager.
    if (count <= 1) {
        m_pager->hide();
        return;
    }
    for (int i = 0; i < count; ++i) {
        auto *button = new QPushButton(QString::number(i + 1), m_pager);
        // The name "page<i>" is read back in eventFilter: "page3" gives index 3.
        button->setObjectName(QStringLiteral("page%1").arg(i));
        button->setCheckable(true);
        button->setFixedWidth(30);
        button->setCursor(Qt::PointingHandCursor);
        // The filter handles the press itself and returns true, so the click never reaches the
        // button.
        button->installEventFilter(this);
        // Each number button goes just before the next button, after the ones already added.
        m_pagerLayout->insertWidget(m_pagerLayout->indexOf(m_nextButton), button);
        m_pageButtons.append(button);
    }
    m_pager->show();
    updatePagerState();
}

void AppManagerForm::updatePagerState()
{
    const int index = currentPageIndex();
    const int count = int(pagesOf(m_mode).size());
    m_prevButton->setEnabled(index > 0);
    // Next is enabled on every page but the last; both arrows are disabled when there is no page
    // (index -1).
    m_nextButton->setEnabled(index >= 0 && index < count - 1);
    for (int i = 0; i < m_pageButtons.size(); ++i)
        m_pageButtons.at(i)->setChecked(i == index);
}

void AppManagerForm::showPageIndex(int index)
{
    // Out-of-range indices, including -1 from an empty stack, are ignored.
    if (index < 0 || index >= m_stack->count())
        return;
    m_stack->setCurrentIndex(index);
    updatePagerState();
}

void AppManagerForm::previousPage() { showPageIndex(currentPageIndex() - 1); }
void AppManagerForm::nextPage() { showPageIndex(currentPageIndex() + 1); }

bool AppManagerForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *button = qobject_cast<QPushButton *>(watched);
        if (button && m_pageButtons.contains(button) && button->isEnabled()) {
            bool ok = false;
            const int index = button->objectName().mid(4).toInt(&ok);
            if (ok)
                showPageIndex(index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- detail panel and actions ---------------------------------------------------------

QString AppManagerForm::detailPage(const QString &appName) const
{
    // The template is read once per process, and each call substitutes the app name after
    // HTML-escaping it.
    static const QString page = [] {
        QFile file(QStringLiteral(":/Resources/catogiry.html"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    QString text = page;
    return text.replace(QStringLiteral("%APPNAME%"), appName.toHtmlEscaped());
}

AppEntryPtr AppManagerForm::selectedEntry() const { return m_selected; }
MessageDlg *AppManagerForm::question() const { return m_question; }
MessageDlg *AppManagerForm::notice() const { return m_notice; }

void AppManagerForm::showApp(QWidget *cell)
{
    // Without a sending page, the pages of the current mode are searched for the cell.
    auto *page = qobject_cast<AppPage *>(sender());
    if (!page) {
        for (AppPage *p : pagesOf(m_mode)) {
            if (p->entry(cell))
                page = p;
        }
    }
    if (!page || !page->entry(cell))
        return;
    if (m_selectedPage && m_selectedPage != page)
        m_selectedPage->select(nullptr);
    page->select(cell);
    m_selectedPage = page;
    m_selectedCell = cell;
    m_selected = page->entry(cell);
    showDetail(m_selected);
}

void AppManagerForm::showDetail(const AppEntryPtr &entry)
{
    // Exporting is offered only for installed apps.
    m_exportButton->setVisible(entry && m_mode == Mode::Installed);
    m_operator->setEnabled(bool(entry));
    if (!entry) {
        m_icon->setPixmap(QPixmap(QStringLiteral(":/Resources/empty.png")));
        m_name->clear();
        m_version->clear();
        m_size->clear();
        m_description->clear();
        m_operator->setText(m_mode == Mode::Installed ? QStringLiteral("卸载")
                            : m_mode == Mode::Updates ? QStringLiteral("更新")
                                                      : QStringLiteral("安装"));
        return;
    }
    m_icon->setPixmap(entry->pixmap);
    m_name->setText(entry->app.appName);
    QString version = QStringLiteral("版本：%1").arg(entry->app.version);
    if (m_mode == Mode::Updates)
        version += QStringLiteral(" → %1").arg(entry->newVersionText);
    m_version->setText(version);
    m_size->setText(QStringLiteral("大小：%1").arg(entry->app.size));
    // A description from the market is shown as plain text; without one, the HTML template with
    // the app's name is used.
    if (!entry->description.isEmpty())
        m_description->setPlainText(entry->description);
    else
        m_description->setHtml(detailPage(entry->app.appName));
    m_operator->setText(m_mode == Mode::Installed ? QStringLiteral("卸载")
                        : m_mode == Mode::Updates ? QStringLiteral("更新")
                                                  : QStringLiteral("安装"));
}

void AppManagerForm::anchorClicked(const QUrl &url)
{
    // Relative links are resolved against the market's base address, and only http and https links
    // are passed on.
    const QUrl absolute = QUrl(marketBaseUrl()).resolved(url);
    const QString scheme = absolute.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    emit openInGameView(absolute.toString());
}

void AppManagerForm::showNotice(const QString &caption, const QString &text)
{
    // A notice already open is replaced by the new one.
    if (m_notice)
        m_notice->deleteLater();
    m_notice = new MessageDlg(this);
    makePlain(m_notice);
    m_notice->setCaption(caption);
    m_notice->setMessage(text);
    m_notice->hideCancelButton();
    MessageDlg *dialog = m_notice;
    // The dialog deletes itself on either button.
    connect(dialog, &Dialog::ok, dialog, &QObject::deleteLater);
    connect(dialog, &Dialog::cancel, dialog, &QObject::deleteLater);
    dialog->show();
}

void AppManagerForm::appOperator()
{
    const AppEntryPtr entry = m_selected;
    if (!entry)
        return;
    if (m_mode == Mode::Installed) {
        if (m_question)
            m_question->deleteLater();
        m_question = new MessageDlg(this);
        makePlain(m_question);
        m_question->setCaption(QStringLiteral("卸载应用"));
        m_question->setMessage(QStringLiteral("是否卸载应用：") + entry->app.appName + QStringLiteral("？"));
        // The entry and the phone are captured now, so uninstallItem acts on them even if the view
        // changes while the question is open.
        m_pendingUninstall = entry;
        m_pendingUninstallPhone = m_shown;
        MessageDlg *dialog = m_question;
        connect(dialog, &Dialog::ok, this, &AppManagerForm::uninstallItem);
        connect(dialog, &Dialog::ok, dialog, &QObject::deleteLater);
        connect(dialog, &Dialog::cancel, dialog, &QObject::deleteLater);
        dialog->show();
    } else if (m_mode == Mode::Recommendations) {
        // Recommendations install from the network, and the update mode downloads the newer
        // version.
        emit netInstall(entry->app);
    } else {
        updateAppDo(entry->app);
    }
}

void AppManagerForm::ensureUninstallDialog()
{
    if (m_uninstallDlg)
        return;
    m_uninstallDlg = new AppUninstallDlg(this);
    // The uninstall dialog's name label is made plain text as well, for names that come from the
    // phone.
    if (auto *name = m_uninstallDlg->findChild<QLabel *>(QStringLiteral("labelName")))
        name->setTextFormat(Qt::PlainText);
    connect(this, &AppManagerForm::uninstallAppCount, m_uninstallDlg, &AppUninstallDlg::uninstallAppCount);
    connect(m_uninstaller, &ThreadUninstall::showApp, m_uninstallDlg, &AppUninstallDlg::prvUninstall,
            Qt::QueuedConnection);
    connect(m_uninstaller, &ThreadUninstall::uninstalledAll, m_uninstallDlg, &AppUninstallDlg::uninstalledAll,
            Qt::QueuedConnection);
}

void AppManagerForm::uninstallItem()
{
    if (!m_pendingUninstall)
        return;
    // The question was about the app of the list it came from, even when
    // another phone was chosen while it stood open.
    if (!beginUninstall(m_pendingUninstallPhone)) {
        m_pendingUninstall.reset();
        return;
    }
    ensureUninstallDialog();
    m_uninstallFailures.clear();
    emit uninstallAppCount(1);
    m_uninstaller->addApp(m_pendingUninstall->app);
    m_pendingUninstall.reset();
    m_uninstallDlg->show();
    m_uninstaller->start(m_uninstallPhone);
}

void AppManagerForm::uninstallAll()
{
    bool any = false;
    for (const AppEntryPtr &entry : std::as_const(m_installed))
        any = any || entry->checked;
    if (!any) {
        showNotice(QStringLiteral("卸载应用"), QStringLiteral("请先勾选要卸载的应用。"));
        return;
    }
    if (m_question)
        m_question->deleteLater();
    m_question = new MessageDlg(this);
    m_question->setCaption(QStringLiteral("卸载应用"));
    m_question->setMessage(QStringLiteral("是否卸载选中的应用？"));
    MessageDlg *dialog = m_question;
    connect(dialog, &Dialog::ok, this, &AppManagerForm::uninstallAllDo);
    connect(dialog, &Dialog::ok, dialog, &QObject::deleteLater);
    connect(dialog, &Dialog::cancel, dialog, &QObject::deleteLater);
    dialog->show();
}

void AppManagerForm::uninstallAllDo()
{
    QList<App> chosen;
    for (const AppEntryPtr &entry : std::as_const(m_installed)) {
        if (entry->checked)
            chosen.append(entry->app);
    }
    // Nothing happens if nothing is checked any more, or if another phone's removal is running.
    if (chosen.isEmpty() || !beginUninstall(m_shown))
        return;
    ensureUninstallDialog();
    m_uninstallFailures.clear();
    emit uninstallAppCount(int(chosen.size()));
    m_uninstaller->addApps(chosen);
    m_uninstallDlg->show();
    m_uninstaller->start(m_uninstallPhone);
    batchUninstall = true;
}

bool AppManagerForm::beginUninstall(const PhoneHandle &phone)
{
    if (!phone.isValid())
        return false;
    // One removal at a time: apps queued now would go to the phone of the
    // removal that runs.
    if (m_uninstaller->isRunning() && m_uninstallPhone != phone) {
        showNotice(QStringLiteral("卸载应用"),
                   QStringLiteral("正在卸载另一部手机上的应用，请等它完成后再试。"));
        return false;
    }
    // Recorded before start, so uninstalledAll knows which phone the removal was for.
    m_uninstallPhone = phone;
    return true;
}

void AppManagerForm::uninstalledAll()
{
    batchUninstall = false;
    // The progress dialog is hidden so the failure notice can be seen. The notice comes from
    // finishListing after the relisting, or at once when another phone is on screen.
    m_reportFailures = !m_uninstallFailures.isEmpty();
    if (m_reportFailures && m_uninstallDlg)
        m_uninstallDlg->hide();
    // The phone on screen is listed again, forced, so removed apps disappear and descriptions are
    // fetched anew.
    if (m_uninstallPhone == m_shown && !m_hidden) {
        refresh(true);
        return;
    }
    // Another phone is on screen: the phone's kept list is read again when
    // it is chosen.
    m_kept.remove(m_uninstallPhone.serial);
    reportUninstallFailures();
}

void AppManagerForm::reportUninstallFailures()
{
    if (!m_reportFailures)
        return;
    m_reportFailures = false;
    showNotice(QStringLiteral("卸载失败"),
               QStringLiteral("以下应用未能卸载：\n%1").arg(m_uninstallFailures.join(QLatin1Char('\n'))));
    m_uninstallFailures.clear();
}

void AppManagerForm::updateAppDo(App app)
{
    qDebug().noquote() << "AppManagerForm::updateAppDo" << app.appName << app.downloadUrl;
    // The receivers get a pointer to a local copy, which is valid only while the signal is being
    // emitted.
    App copy = app;
    emit updateApp(&copy);
}

void AppManagerForm::allUpdate()
{
    // Iterates over a copy of the list, so receivers that change m_updates do not affect the loop.
    const QList<AppEntryPtr> updates = m_updates;
    for (const AppEntryPtr &entry : updates)
        updateAppDo(entry->app);
}

void AppManagerForm::batchUpdate()
{
    // Installed apps carry no download address: an update is only possible
    // for the checked apps the market offers a newer version of.
    QSet<QString> wanted;
    // Check marks from both the installed pages and the update pages count, merged by package
    // name.
    for (const AppEntryPtr &entry : std::as_const(m_installed)) {
        if (entry->checked)
            wanted.insert(entry->app.packageName);
    }
    for (const AppEntryPtr &entry : std::as_const(m_updates)) {
        if (entry->checked)
            wanted.insert(entry->app.packageName);
    }
    const QList<AppEntryPtr> updates = m_updates;
    for (const AppEntryPtr &entry : updates) {
        if (wanted.contains(entry->app.packageName))
            updateAppDo(entry->app);
    }
}

void AppManagerForm::install()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("选择安装包"), QString(),
                                                            apkFileFilter());
    if (!paths.isEmpty())
        emit fileDropped(paths);
}

void AppManagerForm::exportApk()
{
    const AppEntryPtr entry = m_selected;
    if (!entry || m_mode != Mode::Installed)
        return;
    // Only one export runs at a time.
    if (m_export) {
        showNotice(QStringLiteral("导出安装包"), QStringLiteral("正在导出另一个安装包，请等它完成后再试。"));
        return;
    }
    // A folder chosen before is reused; otherwise the user picks one, starting in the download
    // path.
    QString folder = m_exportFolder;
    if (folder.isEmpty()) {
        folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存安装包的文件夹"),
                                                   DownloadSettings::instance()->downloadPath);
        if (folder.isEmpty())
            return;
    }
    m_export = new ApkExportJob(m_shown, entry->app.packageName, entry->app.version, folder, this);
    // Range 0, 0 shows a busy bar until the first percentage arrives.
    m_exportProgress->setRange(0, 0);
    m_exportProgress->show();
    m_exportStatus->setText(QStringLiteral("正在导出 %1 …").arg(entry->app.appName));
    m_exportStatus->show();
    m_exportButton->setEnabled(false);
    connect(m_export, &ApkExportJob::progress, this,
            [this](int percent) {
                // A negative percentage switches the bar back to busy.
                if (percent < 0) {
                    m_exportProgress->setRange(0, 0);
                } else {
                    m_exportProgress->setRange(0, 100);
                    m_exportProgress->setValue(percent);
                }
            },
            Qt::QueuedConnection);
    connect(m_export, &ApkExportJob::exported, this,
            [this](bool ok, QString message, QString path) {
                // The job has nothing left to do: the next export may start now.
                m_export = nullptr;
                m_exportProgress->hide();
                m_exportButton->setEnabled(true);
                m_exportStatus->setText(message);
                if (!ok)
                    showNotice(QStringLiteral("导出失败"), message);
                emit exportEnded(ok, message, path);
            },
            Qt::QueuedConnection);
    ApkExportJob *job = m_export;
    // The job is deleted once its thread ends. m_export is cleared only if it still points to this
    // job, so a newer export is never touched.
    connect(job, &QThread::finished, this, [this, job] {
        if (m_export == job)
            m_export = nullptr;
        job->deleteLater();
    });
    m_export->start();
}
