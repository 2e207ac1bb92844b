#include "apps/appfilereader.h"

#include "app/installfiles.h"
#include "apps/apkset.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

AppFileReader::AppFileReader(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_worker(new QObject)
{
    // The record type is registered with its first construction: the queued signal needs it.
    App();
    m_thread->setObjectName(QStringLiteral("app file reader"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

AppFileReader::~AppFileReader()
{
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

int AppFileReader::read(const QString &path)
{
    const int id = ++m_lastId;
    // The worker runs while this object lives: the destructor waits for it.
    AppFileReader *reader = this;
    QMetaObject::invokeMethod(
        m_worker,
        [reader, id, path] {
            App app;
            bool ok = app.readApk(path);
            QString reason;
            if (ok) {
                app.fileName = QFileInfo(path).absoluteFilePath();
                app.fromApkFile = true;
            } else {
                reason = unreadableReason(path);
            }
            // Posted to the reader's thread; dropped with the reader if it goes first.
            QMetaObject::invokeMethod(
                reader, [reader, id, ok, app, reason] { emit reader->finished(id, ok, app, reason); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return id;
}

QString AppFileReader::unreadableReason(const QString &path)
{
    QString reason;
    if (!InstallFiles::isSplitSet(path) || ApkSet::read(path, &reason).valid() || reason.isEmpty())
        reason = QStringLiteral("安装包已经损坏");
    return reason;
}
