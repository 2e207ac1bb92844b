/*
 * Base thread class with a mutex-guarded queue of App items, a stop flag and a phone handle.
 * start() records the phone, clears the flag and launches the thread. takeFirst(), isStopped() and
 * phone() let the running thread read its work under the same lock. stop() sets the flag and waits
 * for the thread to end.
 */
#include "apps/appthreadbase.h"

AppThreadBase::AppThreadBase(QObject *parent)
    : QThread(parent)
{
    // Registers App so it can travel in queued signals between threads.
    qRegisterMetaType<App>("App");
}

AppThreadBase::~AppThreadBase()
{
    stop();
}

int AppThreadBase::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    // Once stopped, no work is reported as pending, although the queue keeps its items.
    return m_stopped ? 0 : int(m_queue.size());
}

App AppThreadBase::takeFirst()
{
    QMutexLocker lock(&m_mutex);
    // An empty queue gives a default-constructed App.
    return m_queue.isEmpty() ? App() : m_queue.takeFirst();
}

void AppThreadBase::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopped = true;
    }
    // Waiting is skipped from the thread itself, which would otherwise wait on itself forever.
    if (isRunning() && QThread::currentThread() != this)
        wait();
}

void AppThreadBase::start(const PhoneHandle &phone, Priority priority)
{
    // A call while running is ignored, so the phone handle is not replaced mid-run.
    if (isRunning())
        return;
    clearStopped();
    {
        QMutexLocker lock(&m_mutex);
        m_phone = phone;
    }
    QThread::start(priority);
}

void AppThreadBase::addApp(const App &app)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(app);
}

void AppThreadBase::addApps(const QList<App> &apps)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(apps);
}

bool AppThreadBase::isStopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

void AppThreadBase::clearStopped()
{
    QMutexLocker lock(&m_mutex);
    m_stopped = false;
}

PhoneHandle AppThreadBase::phone() const
{
    QMutexLocker lock(&m_mutex);
    return m_phone;
}
