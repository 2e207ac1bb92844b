/*
 * Scans a phone's installed apps on a worker thread and reports each one with its icon. scan()
 * waits for the phone, fills m_pending from folder listings, falling back to the package manager,
 * reports every app the settings cache knows, and hands the rest to two AppInfoGenProcess readers
 * that pull and read APKs one at a time. Each finished read runs gotApp inside this thread's local
 * event loop and hands out the next app; finishIfIdle emits gotAllApps once nothing is busy or
 * left. m_indexLock guards m_pending, m_next, m_busy and m_loop, which stop() uses from another
 * thread to quit the loop.
 */
#include "apps/threadapps.h"

#include "app/replylimit.h"

#include "apps/appinfogenprocess.h"
#include "apps/applisting.h"
#include "apps/appsettings.h"
#include "device/busybox.h"
#include "device/phone.h"
#include "device/toolcommands.h"
#include "device/toolrunner.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {
// The phone gets up to 5 s to appear, checked every half second, so about ten checks.
constexpr int phoneWaitMs = 5000;
constexpr int phonePollMs = 500;
// Listing a folder is quick; the limit only keeps a wedged phone from hanging the scan.
constexpr int listingTimeLimitMs = 60000;
// Timeout and size cap for one store page request.
constexpr int storeTimeLimitMs = 15000;
constexpr qint64 storePageLimit = 4 * 1024 * 1024;
} // namespace

ThreadApps::ThreadApps(QObject *parent)
    : AppThreadBase(parent)
{
}

ThreadApps::~ThreadApps()
{
    // Stops and joins the thread before the members it uses are destroyed.
    stop();
    wait();
}

void ThreadApps::run()
{
    setPriority(QThread::LowPriority);
    scan(phone());
}

void ThreadApps::start(const PhoneHandle &phone, Priority priority)
{
    // Returns before m_cancelled is cleared, so a stop() aimed at a running scan is not undone.
    if (isRunning())
        return;
    m_cancelled = false;
    AppThreadBase::start(phone, priority);
}

void ThreadApps::stop()
{
    // The loop runs on the worker thread, so it is quit through a queued call; the cleared list
    // leaves handOut() nothing more to give.
    m_cancelled = true;
    {
        QMutexLocker lock(&m_indexLock);
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
    }
    QMutexLocker lock(&m_indexLock);
    m_pending.clear();
    m_next = 0;
}

bool ThreadApps::waitForPhone()
{
    Phone &tracking = Phone::instance();
    const QString serial = phone().serial;
    // With no serial, there is no phone to wait for.
    if (serial.isEmpty())
        return false;
    if (tracking.isAttached(serial))
        return true;
    // The phone may be between two reports of a tracking that restarts.
    tracking.startConnect();
    QElapsedTimer clock;
    clock.start();
    // Each pass runs a short local event loop instead of sleeping, so queued events of this thread
    // keep being processed while it waits.
    while (clock.elapsed() < phoneWaitMs && !m_cancelled) {
        QEventLoop pause;
        QTimer::singleShot(phonePollMs, &pause, &QEventLoop::quit);
        pause.exec();
        if (tracking.isAttached(serial))
            return true;
    }
    return false;
}

void ThreadApps::listSources()
{
    const AppSettings &cache = AppSettings::instance();
    int dataApps = 0;
    for (const ListingSource &source : AppListing::sources(cache.sdFolder())) {
        if (m_cancelled)
            return;
        // Each source's command runs on the phone and its output is parsed line by line; lines the
        // parser rejects are skipped.
        const QString output = ToolRunner::collect(busyboxCommand(phone(), source.shellText), listingTimeLimitMs);
        qDebug().noquote() << source.logText << output;
        for (const QString &line : ToolRunner::splitLines(output)) {
            App app;
            if (!AppListing::parseLine(line, source, app))
                continue;
            // The cache's package for the file, or else the file name itself.
            app.packageName = cache.packageForFile(app.fileName, app.fileName);
            QMutexLocker lock(&m_indexLock);
            m_pending.append(app);
            // Counts apps found in /data/app to decide on the fallback below.
            if (source.prefix == QLatin1String("/data/app/"))
                ++dataApps;
        }
    }
    // Today's phones refuse to list /data/app (and keep system apps in a
    // folder each): the package manager names every APK instead.
    if (dataApps == 0 && !m_cancelled)
        listPackageManager();
}

void ThreadApps::listPackageManager()
{
    const QString output = ToolRunner::collect(
        adbCommand(phone(), {QStringLiteral("shell"), QStringLiteral("pm list packages -f")}), listingTimeLimitMs);
    qDebug().noquote() << "Get apps pm -" << output.left(4096);
    // APKs that the folder listings already found are not listed again.
    QSet<QString> listed;
    {
        QMutexLocker lock(&m_indexLock);
        for (const App &app : std::as_const(m_pending))
            listed.insert(app.apkFile);
    }
    QHash<QString, QString> packageOfPath;
    QStringList paths;
    for (const AppListing::PackagePath &entry : AppListing::packagePaths(output)) {
        // A path named twice by the package manager is kept once, with its first package.
        if (listed.contains(entry.path) || packageOfPath.contains(entry.path))
            continue;
        packageOfPath.insert(entry.path, entry.packageName);
        paths << entry.path;
    }
    // The shell may not list the folders, but it may look at an APK it names.
    for (const QString &command : AppListing::listingCommands(paths)) {
        if (m_cancelled)
            return;
        const QString listing = ToolRunner::collect(busyboxCommand(phone(), command), listingTimeLimitMs);
        for (const QString &line : ToolRunner::splitLines(listing)) {
            const QStringList fields = ToolRunner::splitFields(line);
            // The last field of a line is the path once colour codes are stripped; lines for paths
            // not asked about are skipped.
            const QString path = AppListing::stripColourCodes(fields.value(fields.size() - 1));
            if (!packageOfPath.contains(path))
                continue;
            App app;
            // A line must parse and name exactly the path asked for; take() removes the path, so a
            // later line for it is ignored and any paths still left at the end count as unlisted.
            if (!AppListing::parseLine(line, AppListing::sourceForPath(path), app) || app.apkFile != path)
                continue;
            app.packageName = packageOfPath.take(path);
            QMutexLocker lock(&m_indexLock);
            m_pending.append(app);
        }
    }
    if (!packageOfPath.isEmpty())
        qWarning() << "Apps: the phone named" << packageOfPath.size() << "APKs it would not list";
}

void ThreadApps::serveCached()
{
    QList<App> pending;
    {
        QMutexLocker lock(&m_indexLock);
        // Works on its own copy outside the lock; apps the cache did not serve go back into
        // m_pending, and a cancel returns with m_pending left empty.
        pending.swap(m_pending);
    }
    QList<App> left;
    for (const App &app : std::as_const(pending)) {
        if (m_cancelled)
            return;
        if (!reportCached(app, true))
            left.append(app);
    }
    QMutexLocker lock(&m_indexLock);
    m_pending = left;
}

bool ThreadApps::reportCached(const App &listed, bool askStore)
{
    const AppSettings &cache = AppSettings::instance();
    // Returns true for any cached app, even when no icon is emitted, so such an app is neither
    // pulled nor reported.
    if (!cache.isAppCached(listed))
        return false;
    App app = listed;
    cache.fillFromCache(app);
    // The store is asked only in the cached pass and only for packages whose cyrketVer setting
    // holds.
    if (askStore && cache.cyrketVer(app.packageName))
        lookUpStoreVersion(app);
    if (!app.icon.isEmpty())
        emit gotApp(app);
    return true;
}

QString ThreadApps::storeVersionFromPage(const QString &html)
{
    // Takes the text between the marker and the next "<div", trimmed: "Current Version:</div> 2.1
    // <div" gives "2.1". With no marker the result is empty; with no later div it runs to the end
    // of the page.
    const QString marker = QStringLiteral("Current Version:</div>");
    const int at = html.indexOf(marker);
    if (at < 0)
        return QString();
    const int from = at + marker.size();
    const int end = html.indexOf(QLatin1String("<div"), from);
    return html.mid(from, end < 0 ? -1 : end - from).trimmed();
}

void ThreadApps::lookUpStoreVersion(App &app) const
{
    // Off unless a store page is configured; only web addresses are asked.
    const QUrl base(AppSettings::instance().storeDetailsUrl());
    if (!base.isValid() || (base.scheme() != QLatin1String("http") && base.scheme() != QLatin1String("https")))
        return;
    qDebug() << "Apps getting info from Cyrket";
    // A manager and event loop local to this call make the request synchronous on the worker
    // thread; the loop quits when the reply finishes or the timeout fires.
    QNetworkAccessManager network;
    QUrl url(base.toString() + QString::fromLatin1(QUrl::toPercentEncoding(app.packageName)));
    QNetworkRequest request(url);
    request.setTransferTimeout(storeTimeLimitMs);
    QNetworkReply *reply = network.get(request);
    // A store page is some tens of KB: a flood is cut off while it arrives.
    limitReply(reply, storePageLimit);
    QEventLoop loop;
    QTimer::singleShot(storeTimeLimitMs, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (replyOverLimit(reply))
        qWarning().noquote() << "store lookup failed:" << url.toString() << "answer larger than" << storePageLimit
                             << "bytes; cut off";
    else if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        app.newVersion = storeVersionFromPage(QString::fromUtf8(reply->read(storePageLimit)));
    else
        qWarning() << "store lookup failed:" << url.toString() << reply->errorString();
    // Aborting covers a request still running when the timeout fired; the reply is deleted here,
    // before its local manager goes out of scope.
    reply->abort();
    delete reply;
    qDebug() << "Apps got info from cyrket";
}

void ThreadApps::scan(const PhoneHandle &phone)
{
    {
        QMutexLocker lock(&m_mutex);
        // Recorded under the base class lock, so phone() returns this phone from here on.
        m_phone = phone;
    }
    // A new scan starts with an empty queue, no position and nothing busy.
    m_finished = false;
    {
        QMutexLocker lock(&m_indexLock);
        m_pending.clear();
        m_next = 0;
        m_busy = 0;
    }
    if (!waitForPhone()) {
        qDebug() << "Apps: no phone, scan ends";
        return;
    }
    listSources();
    int count;
    {
        QMutexLocker lock(&m_indexLock);
        count = int(m_pending.size());
    }
    // maximum counts every listed app, cached ones included, while progressValue later counts only
    // the apps still to read.
    emit maximum(count);
    serveCached();
    {
        QMutexLocker lock(&m_indexLock);
        count = int(m_pending.size());
    }
    qDebug() << "app count :" << count;
    if (m_cancelled)
        return;
    // When the cache served every app, the scan ends without pulling anything.
    if (count == 0) {
        m_finished = true;
        emit gotAllApps();
        return;
    }
    pullAndRead();
}

void ThreadApps::pullAndRead()
{
    // Makes the work folder on the phone's SD card and its tmp subfolder; the output is not
    // checked, so a folder that already exists does not stop the scan.
    ToolRunner::merged(adbCommand(phone(), {QStringLiteral("shell"), QStringLiteral("mkdir /sdcard/qmxADB")}), listingTimeLimitMs);
    ToolRunner::merged(adbCommand(phone(), {QStringLiteral("shell"), QStringLiteral("mkdir /sdcard/qmxADB/tmp")}), listingTimeLimitMs);
    qDebug() << "Apps START 'for'";

    // Both readers belong to this thread and report into its loop directly.
    AppInfoGenProcess first(phone());
    AppInfoGenProcess second(phone());
    QEventLoop loop;
    for (AppInfoGenProcess *reader : {&first, &second}) {
        connect(reader, &AppInfoGenProcess::gotApp, this,
                qOverload<AppInfoGenProcess *>(&ThreadApps::gotApp), Qt::DirectConnection);
    }
    {
        QMutexLocker lock(&m_indexLock);
        // Published so that stop() on another thread can quit it.
        m_loop = &loop;
    }
    int total;
    {
        QMutexLocker lock(&m_indexLock);
        total = int(m_pending.size());
    }
    // Each reader gets a first app; when fewer apps than readers remain, the second stays idle.
    // handOut() may skip cached duplicates, so index + 1 is only the first position it tries.
    for (AppInfoGenProcess *reader : {&first, &second}) {
        if (m_cancelled)
            break;
        int index;
        {
            QMutexLocker lock(&m_indexLock);
            index = m_next;
        }
        if (index >= total)
            break;
        emit progressValue(index + 1, total);
        handOut(reader);
    }
    finishIfIdle();
    // finishIfIdle may already have ended the scan, e.g. when every remaining app was a duplicate
    // served from the cache; nothing would then quit exec().
    if (!m_finished && !m_cancelled)
        loop.exec();
    // Cleared under the lock so stop() never posts a quit to a loop that is gone.
    QMutexLocker lock(&m_indexLock);
    m_loop = nullptr;
}

bool ThreadApps::handOut(AppInfoGenProcess *reader)
{
    for (;;) {
        App app;
        {
            QMutexLocker lock(&m_indexLock);
            // m_next only grows, so each app goes to exactly one reader.
            if (m_cancelled || m_next >= m_pending.size())
                return false;
            app = m_pending.at(m_next++);
        }
        // An app listed twice may have been read meanwhile: serve it from the cache.
        if (reportCached(app, false))
            continue;
        qDebug().noquote() << "Apps needs to pull apk" << app.apkFile << app.packageName;
        {
            QMutexLocker lock(&m_indexLock);
            // Counted busy before the reader starts, so finishIfIdle never sees zero while a read
            // is under way.
            ++m_busy;
        }
        reader->start(app);
        return true;
    }
}

void ThreadApps::gotApp(AppInfoGenProcess *reader)
{
    {
        QMutexLocker lock(&m_indexLock);
        // Each finished read, ok or not, lowers m_busy once.
        --m_busy;
    }
    if (m_cancelled) {
        if (m_loop)
            m_loop->quit();
        return;
    }
    // A failed read, or one without an icon, is not reported; the pulled copy is removed from the
    // computer either way.
    if (reader->ok && !reader->app.icon.isEmpty())
        emit gotApp(reader->app);
    QFile::remove(reader->pulledFile());
    // The same reader takes the next app, if there is one, before the idle check.
    handOut(reader);
    finishIfIdle();
}

void ThreadApps::finishIfIdle()
{
    {
        QMutexLocker lock(&m_indexLock);
        // The last report ends the scan, not the first reader to run dry.
        if (m_busy > 0 || m_next < m_pending.size() || m_finished)
            return;
    }
    // A cancelled scan never emits gotAllApps.
    if (m_cancelled)
        return;
    // Keeps the other reader's later report from emitting gotAllApps a second time.
    m_finished = true;
    emit gotAllApps();
    if (m_loop)
        m_loop->quit();
}
