#pragma once
#include "apps/app.h"
#include "device/phonehandle.h"

#include <QList>
#include <QMutex>
#include <QThread>

// A worker thread with a queue of App records, taken one at a time. Owners add
// records from the GUI thread and then start the thread.
class AppThreadBase : public QThread
{
    Q_OBJECT
public:
    explicit AppThreadBase(QObject *parent = nullptr);
    ~AppThreadBase() override;

    // 0 once stopped, else the number of waiting records.
    int pendingCount() const;
    // The first waiting record, removed; an empty record when none waits.
    App takeFirst();
    // A running worker ends after its current record; waits for it.
    void stop();
    // Runs the worker anew for phone. The stop flag is cleared here, before
    // the thread runs, so that a stop() coming right after start() is never
    // lost. A worker that runs already keeps the phone it was started for.
    void start(const PhoneHandle &phone, Priority priority = InheritPriority);

    void addApp(const App &app);
    void addApps(const QList<App> &apps);

signals:
    void showApp(App app);

protected:
    bool isStopped() const;
    // The phone of the current run.
    PhoneHandle phone() const;
    void clearStopped();

    mutable QMutex m_mutex;
    QList<App> m_queue;
    bool m_stopped = false;
    PhoneHandle m_phone;
};
