#pragma once
#include "apps/app.h"
#include "apps/appthreadbase.h"

#include <QList>
#include <QMutex>
#include <atomic>

class AppInfoGenProcess;
class QEventLoop;

// Lists the APKs installed on the phone, serves the known ones from the app
// cache and pulls and reads the others, two at a time.
class ThreadApps : public AppThreadBase
{
    Q_OBJECT
public:
    explicit ThreadApps(QObject *parent = nullptr);
    ~ThreadApps() override;

    // The whole scan of phone in the calling thread (it runs its own event
    // loop). A scanner once stopped stays stopped until start().
    void scan(const PhoneHandle &phone);
    // Scans phone on the thread; clears an earlier stop first, so that a
    // stop() right after start() is never lost.
    void start(const PhoneHandle &phone, Priority priority = InheritPriority);
    // Cancels a scan: no further report, the pending list is dropped.
    void stop();

    // The public store page's newer version text, or empty.
    static QString storeVersionFromPage(const QString &html);

signals:
    void gotApp(App app);
    void maximum(int count);
    void progressValue(int current, int total);
    void gotAllApps();

public slots:
    void gotApp(AppInfoGenProcess *reader);

protected:
    void run() override;

private:
    bool waitForPhone();
    void listSources();
    // The APKs the package manager names that no listing showed.
    void listPackageManager();
    void serveCached();
    // Reports a listed app as the cache knows it (the store asked for a newer
    // version when askStore and the entry is flagged); false when the cache
    // has no current entry for it.
    bool reportCached(const App &listed, bool askStore);
    void lookUpStoreVersion(App &app) const;
    void pullAndRead();
    // Gives reader the next record that needs a read; false when none is left.
    bool handOut(AppInfoGenProcess *reader);
    void finishIfIdle();

    QMutex m_indexLock;
    QList<App> m_pending;
    int m_next = 0;
    int m_busy = 0;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    QEventLoop *m_loop = nullptr;
};
