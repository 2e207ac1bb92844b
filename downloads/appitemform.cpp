/*
 * Keeps one page of the install queue as a vertical list of AppItem rows inside a scroll area: the
 * in-progress page or the finished page, as chosen by installingList. Every row is made by
 * createRow, which connects the row's signals to this form's slots and connects the form's bulk
 * signals (check, start, pause, delete) back to each row. Queue events such as addApp,
 * netInstallDo, prvInstall, installProgress, removeApp and failedInstall find their rows by App
 * equality and forward to them; most of them do nothing on the finished page. Each row change
 * restarts one single-shot timer that writes the list file through QueueFiles, and restore
 * rebuilds the rows from that file with saving held off.
 */
#include "downloads/appitemform.h"

#include "app/downloadsettings.h"
#include "downloads/appitem.h"
#include "downloads/downloadname.h"
#include "downloads/installlink.h"
#include "widgets/messagedlg.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Saves are gathered: a burst of changes writes the file once.
constexpr int saveDelayMs = 200;
}

AppItemForm::AppItemForm(bool installingList, QScrollArea *scrollArea, QWidget *parent)
    : QWidget(parent)
    , m_installingList(installingList)
    , m_scrollArea(scrollArea)
{
    setObjectName(QStringLiteral("AppItemFormWidget"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The trailing stretch keeps the rows packed at the top; createRow inserts before it, so the
    // stretch always stays last.
    m_layout->addStretch(1);
    if (m_scrollArea) {
        // With widgetResizable set, the form follows the viewport's width; setWidget gives the
        // scroll area ownership of the form.
        m_scrollArea->setWidgetResizable(true);
        m_scrollArea->setWidget(this);
    }
    // Each scheduleSave restarts this timer, so ten row changes within 200 ms give one save, 200
    // ms after the last change.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &AppItemForm::save);
}

AppItemForm::~AppItemForm()
{
    // The save runs while the rows still exist; on the in-progress page, saveForExit first calls
    // pauseByCheck on every row.
    saveForExit();
    // Rows go first so that nothing they emit reaches a half-destroyed list.
    const QList<AppItem *> rows = m_rows;
    m_rows.clear();
    for (AppItem *row : rows) {
        // Disconnecting before the delete means that a signal the row emits while being destroyed
        // no longer reaches this form's slots.
        row->disconnect(this);
        delete row;
    }
}

AppItem *AppItemForm::findRow(const App &app) const
{
    // A linear search that returns the first row whose app equals the given one, or null if none
    // does.
    for (AppItem *row : m_rows) {
        if (row->app == app)
            return row;
    }
    return nullptr;
}

AppItem *AppItemForm::createRow(const App &app)
{
    // The row's index is the row count before the append, so a fourth row gets 3. The new row
    // takes over the select-all state, so it comes in checked when everything already was.
    auto *row = new AppItem(this);
    if (!m_installingList)
        row->setInstall(false);
    row->setApp(app, int(m_rows.size()));
    row->setChecked(allChecked);
    // count() - 1 is the slot just before the trailing stretch, so rows appear in the order they
    // arrive.
    m_layout->insertWidget(m_layout->count() - 1, row);
    m_rows.append(row);
    connect(row, &AppItem::removeItem, this, &AppItemForm::removeItem);
    connect(row, qOverload<App>(&AppItem::install), this, &AppItemForm::install);
    connect(row, &AppItem::checkItem, this, &AppItemForm::checkItem);
    connect(row, &AppItem::changed, this, &AppItemForm::scheduleSave);
    connect(row, &AppItem::installOnAllPhones, this, &AppItemForm::installOnAllPhones);
    // The row gets the current phone view from setPhoneView before it is connected and saved.
    applyPhoneView(row);
    connect(this, &AppItemForm::checkDo, row, &AppItem::checkDo);
    connect(this, &AppItemForm::startByCheck, row, &AppItem::startByCheck);
    connect(this, &AppItemForm::pauseByCheck, row, &AppItem::pauseByCheck);
    connect(this, &AppItemForm::deleteItem, row, &AppItem::deleteItem);
    // During restore this does nothing, so rebuilding the list does not rewrite the file it was
    // read from.
    scheduleSave();
    return row;
}

void AppItemForm::setPhoneView(bool severalListed, bool severalUsable, const QString &chosenSerial)
{
    m_severalListed = severalListed;
    m_severalUsable = severalUsable;
    m_chosenSerial = chosenSerial;
    // Existing rows are updated here; rows created later pick up the stored values in createRow.
    for (AppItem *row : std::as_const(m_rows))
        applyPhoneView(row);
}

void AppItemForm::applyPhoneView(AppItem *row) const
{
    const PhoneHandle &target = row->app.target;
    // The target is shown when several phones were listed, or when the row has a valid target
    // whose serial differs from the chosen one. For example, with one phone listed, A chosen and a
    // row bound to B, the target is shown.
    row->setTargetShown(m_severalListed || (target.isValid() && target.serial != m_chosenSerial));
    row->setSeveralPhones(m_severalUsable);
}

// On the finished page this returns null. A duplicate returns its existing row and emits reinstall
// only when that row is not downloading.
AppItem *AppItemForm::addApp(App app, int)
{
    if (!m_installingList)
        return nullptr;
    if (AppItem *existing = findRow(app)) {
        // Asked again: a file already on the PC is queued again.
        if (!existing->isDownloading())
            emit reinstall(existing->app);
        return existing;
    }
    return createRow(app);
}

AppItem *AppItemForm::netInstallDo(App offered, int)
{
    if (!m_installingList)
        return nullptr;
    // What a record from the phone or the market says about the file (its
    // version, its APK's name and path on the phone, its icon's entry) is not
    // true of the download: the APK fills it in once it is here.
    App app;
    app.appName = offered.appName;
    app.icon = offered.icon;
    app.downloadUrl = offered.downloadUrl;
    app.newVersion = offered.newVersion;
    app.target = offered.target;
    // The lookup uses the trimmed record, so it compares the same fields that a row created below
    // would hold. A duplicate that is still downloading is told to play; any other duplicate is
    // sent on through reinstall.
    if (AppItem *existing = findRow(app)) {
        if (existing->isDownloading())
            existing->play();
        else
            emit reinstall(existing->app);
        return existing;
    }
    // Only the web is fetched; anything else never becomes a row or a file.
    if (!isWebAddress(QUrl(app.downloadUrl))) {
        qWarning().noquote() << "download: not a web address, not queued:" << app.downloadUrl;
        showCannotDownload(QStringLiteral("下载地址无效（只能从 http 或 https 网址下载），没有添加下载任务。"));
        return nullptr;
    }
    // A new download gets a file of its own in the download folder.
    app.fileName.clear();
    app.bytes = 0;
    app.fromApkFile = false;
    AppItem *row = createRow(app);
    // The offer's package name is stored apart from app, as the package the downloaded APK is
    // expected to have.
    row->setExpectedPackage(offered.packageName);
    row->startRequest(app.downloadUrl);
    return row;
}

bool AppItemForm::netInstallDo(QString networkApk, int, PhoneHandle target)
{
    if (!m_installingList)
        return false;
    CreatedFile created;
    // A non-web address leaves created empty, so it takes the same path as a file that cannot be
    // made: a message, then false. The file name comes from the URL and avoids the paths that
    // AppItem::targetsInUse reports.
    if (isWebAddress(QUrl(networkApk)))
        created = createDownloadFile(DownloadSettings::instance()->downloadPath, downloadFileName(networkApk),
                                     AppItem::targetsInUse());
    if (created.path.isEmpty()) {
        qWarning().noquote() << "download: cannot create a file for" << networkApk << created.error;
        showCannotDownload(QStringLiteral("下载文件失败,不能创建文件！"));
        return false;
    }
    App app;
    app.downloadUrl = networkApk;
    // The row is named after the file actually created, so "game (2).apk" gives "game (2)".
    app.appName = QFileInfo(created.path).completeBaseName();
    app.target = target;
    AppItem *row = createRow(app);
    row->setCreatedFile(created);
    row->startRequest(networkApk);
    return true;
}

void AppItemForm::showCannotDownload(const QString &text)
{
    // The dialog is parented to the top-level window and deletes itself when closed, so the form
    // keeps no reference to it.
    auto *dlg = new MessageDlg(window());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setMessage(text);
    dlg->hideCancelButton();
    dlg->show();
}

void AppItemForm::prvInstall(App app, int)
{
    if (!m_installingList)
        return;
    // Every matching row, not only the first, starts its install animation; installProgress and
    // failedInstall below also reach every match.
    for (AppItem *row : m_rows) {
        if (row->app == app)
            row->startInstallAnimation(true);
    }
}

void AppItemForm::installProgress(App app, qint64 done, qint64 total)
{
    if (!m_installingList)
        return;
    for (AppItem *row : m_rows) {
        if (row->app == app)
            row->installProgress(done, total);
    }
}

void AppItemForm::removeApp(int, App app)
{
    // On the in-progress page a finished install removes its row. On the finished page the row for
    // app is replaced by a new one at the end, so a reinstalled app appears once, in last place.
    if (m_installingList) {
        // Installed: the row moves to the finished list; nothing to cancel.
        QMutexLocker lock(&m_mutex);
        for (AppItem *row : m_rows) {
            if (row->app == app) {
                // The loop stops at the first match, right after m_rows has been changed.
                m_rows.removeOne(row);
                row->disconnect(this);
                row->retire();
                row->hide();
                row->deleteLater();
                break;
            }
        }
        lock.unlock();
        scheduleSave();
        return;
    }
    if (AppItem *old = findRow(app)) {
        m_rows.removeOne(old);
        old->disconnect(this);
        old->retire();
        old->hide();
        old->deleteLater();
    }
    // createRow also schedules a save, so the finished-list file records the move.
    createRow(app);
}

void AppItemForm::failedInstall(int, App app)
{
    if (!m_installingList)
        return;
    for (AppItem *row : m_rows) {
        if (row->app == app)
            row->failedInstall();
    }
}

void AppItemForm::removeItem(AppItem *row, bool)
{
    // A row that is no longer in m_rows is ignored, so a second request for a row that is already
    // gone does nothing.
    if (!m_rows.contains(row))
        return;
    // The worker knows whether the APK is with it (queued or installing);
    // for any other row the cancel does nothing.
    if (m_installingList && row->app.fromApkFile && !row->isFinished())
        emit cancelInstall(row->app);
    QMutexLocker lock(&m_mutex);
    m_rows.removeOne(row);
    m_layout->removeWidget(row);
    row->disconnect(this);
    row->retire();
    row->hide();
    // The row may be inside one of its own slots (its delete dialog).
    row->deleteLater();
    lock.unlock();
    scheduleSave();
    // Emptying the in-progress page emits clickInstalling.
    if (m_installingList && m_rows.isEmpty())
        emit clickInstalling();
}

// Rebuilds the toolbar state from all rows after one row's box changed; changedRow may be null.
// same stays true only when every row now matches checked, and only then does allChecked take that
// value. firstPaused comes from the changed row, and mixedPause is set when any downloading row's
// paused state differs from it.
void AppItemForm::checkItem(AppItem *changedRow, bool checked)
{
    // checkEnable is emitted at once for a check, and again after the loop if any row is checked,
    // so unchecking one row of several still keeps it enabled.
    if (checked)
        emit checkEnable();
    bool same = true;
    bool anyChecked = false;
    anyDownloading = false;
    mixedPause = false;
    firstPaused = changedRow && changedRow->isPaused();
    for (AppItem *row : m_rows) {
        if (row->isChecked() != checked)
            same = false;
        anyChecked = anyChecked || row->isChecked();
        if (row->isDownloading()) {
            anyDownloading = true;
            if (row->isPaused() != firstPaused)
                mixedPause = true;
        }
    }
    // The changed row counts as downloading even when it is no longer in m_rows.
    if (changedRow && changedRow->isDownloading())
        anyDownloading = true;
    allChecked = same ? checked : false;
    emit processNetworkDownload(anyDownloading, mixedPause, firstPaused);
    // One row unchecked unchecks the select-all box too.
    emit processCheckAll(allChecked);
    if (anyChecked)
        emit checkEnable();
    scheduleSave();
}

void AppItemForm::empty() {}

// A row's own install request is passed on as reinstall.
void AppItemForm::install(App app) { emit reinstall(app); }

bool AppItemForm::isRunning()
{
    for (AppItem *row : m_rows) {
        if (row->isRunning())
            return true;
    }
    return false;
}

void AppItemForm::installed() {}

void AppItemForm::phoneModelRead()
{
    // The loop walks a copy and checks membership again, so a row taken out of m_rows during an
    // earlier row's call is skipped.
    const QList<AppItem *> rows = m_rows;
    for (AppItem *row : rows) {
        if (m_rows.contains(row))
            row->phoneModelRead();
    }
}

void AppItemForm::scheduleSave()
{
    if (!m_restoring)
        m_saveTimer.start();
}

void AppItemForm::save()
{
    // Stopping the timer means a direct call also cancels a pending delayed save. In-progress
    // entries store each row's paused flag, install failure and total byte count; finished entries
    // store each row's installed-time text.
    m_saveTimer.stop();
    if (m_installingList) {
        QList<InstallingEntry> entries;
        for (AppItem *row : m_rows)
            entries.append({row->app, row->isPaused(), row->isInstallFailed(), row->totalByteCount()});
        QueueFiles::write(QueueFiles::installingPath(), QueueFiles::encode(entries));
    } else {
        QList<InstalledEntry> entries;
        for (AppItem *row : m_rows)
            entries.append({row->app, row->installedTimeText()});
        QueueFiles::write(QueueFiles::installedPath(), QueueFiles::encode(entries));
    }
}

void AppItemForm::saveForExit()
{
    if (m_installingList) {
        // pauseByCheck is called on every in-progress row before the save, so the file holds the
        // rows' state after that call.
        for (AppItem *row : m_rows)
            row->pauseByCheck();
    }
    save();
}

// Returns true only when at least one row was made; a missing, empty or unreadable file gives
// false. Entries that fail QueueFiles::checkRestored against the download folder, and duplicates
// of rows already present, are skipped.
bool AppItemForm::restore()
{
    const QString path = m_installingList ? QueueFiles::installingPath() : QueueFiles::installedPath();
    const QByteArray bytes = QueueFiles::read(path);
    if (bytes.isEmpty())
        return false;
    m_restoring = true;
    bool restored = false;
    if (m_installingList) {
        const auto entries = QueueFiles::decodeInstalling(bytes);
        if (!entries) {
            qWarning().noquote() << "install queue: unreadable list ignored:" << path;
        } else {
            for (InstallingEntry e : *entries) {
                if (!QueueFiles::checkRestored(e, DownloadSettings::instance()->downloadPath))
                    continue;
                if (findRow(e.app))
                    continue;
                AppItem *row = createRow(e.app);
                // An entry with a URL that did not come from an APK file goes on downloading from
                // its saved state. Any other entry comes back as already downloaded and keeps its
                // install-failed flag.
                if (!e.app.fromApkFile && !e.app.downloadUrl.isEmpty()) {
                    row->restoreDownloadState(e.paused, e.totalBytes);
                    row->startRequest(e.app.downloadUrl);
                } else {
                    row->restoreAsDownloaded(e.installFailed);
                }
                restored = true;
            }
        }
    } else {
        const auto entries = QueueFiles::decodeInstalled(bytes);
        if (!entries) {
            qWarning().noquote() << "install queue: unreadable list ignored:" << path;
        } else {
            for (const InstalledEntry &e : *entries) {
                if (findRow(e.app))
                    continue;
                AppItem *row = createRow(e.app);
                row->setInstalledTime(e.time);
                restored = true;
            }
        }
    }
    // No save is scheduled here, so skipped entries stay in the file until the next change.
    m_restoring = false;
    if (restored && m_installingList)
        emit clickInstalling();
    return restored;
}
