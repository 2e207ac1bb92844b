/*
 * Keeps one instance per user with a lock file and a local socket, both in a private runtime
 * folder. A starting instance calls lock and listen; a later one uses findRunning and send, which
 * writes an encoded request behind a length prefix. On the listening side, accept checks the
 * peer's user, readRequest waits for a whole frame, decodes it and disconnects, and dispatch turns
 * it into one signal. waitForRelease lets a starter wait until the old instance's lock is gone.
 */
#include "platform/singleinstance.h"

#include "platform/privatefolder.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Largest frame body that readRequest accepts: one MiB.
constexpr int maxRequestBytes = 1 << 20;

// Asks the kernel for the connecting process's user id; a failed query counts as another user.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred cred;
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent), m_key(key)
{
}

SingleInstance::~SingleInstance()
{
    close();
    delete m_lock;
}

QString SingleInstance::runtimeFolder()
{
    // The runtime folder is the user's own by definition; check it anyway, and
    // fall back to a private folder in the temp folder named after the user.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) {
        const QString folder = makePrivateFolder(runtime + QLatin1String("/lumbra"));
        if (!folder.isEmpty())
            return folder;
    }
    return makePrivateFolder(QDir::tempPath() + QLatin1String("/lumbra-") + QString::number(::getuid()));
}

QString SingleInstance::runtimeFile(const char *suffix) const
{
    const QString folder = runtimeFolder();
    // An empty result stops each caller early: lock, listen, send and findRunning fail, while
    // waitForRelease reports the lock free.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + m_key + QLatin1String(suffix);
}

QString SingleInstance::serverName() const
{
    return runtimeFile(".sock");
}

bool SingleInstance::lock()
{
    const QString path = runtimeFile(".lock");
    if (path.isEmpty())
        return false;
    if (!m_lock) {
        m_lock = new QLockFile(path);
        // With stale time 0, the lock's age never counts against it.
        m_lock->setStaleLockTime(0);
    }
    // Calling again while this object holds the lock returns true; tryLock(0) does not wait.
    return m_lock->isLocked() || m_lock->tryLock(0);
}

void SingleInstance::unlock()
{
    if (m_lock && m_lock->isLocked())
        m_lock->unlock();
}

bool SingleInstance::waitForRelease(int timeoutMs) const
{
    const QString path = runtimeFile(".lock");
    if (path.isEmpty())
        return true;
    // A separate probe takes the lock once it is free and drops it at once, so the caller can then
    // take it with lock.
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    if (!probe.tryLock(timeoutMs))
        return false;
    probe.unlock();
    return true;
}

bool SingleInstance::findRunning(int timeoutMs) const
{
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    const bool found = socket.waitForConnected(timeoutMs);
    // abort drops the connection without sending anything, so the listener receives no frame and
    // reads nothing.
    socket.abort();
    return found;
}

bool SingleInstance::listen()
{
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        // The socket file is opened to this user only.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    if (m_server->isListening())
        return true;
    if (m_server->listen(name))
        return true;
    // Only a dead instance leaves the name behind while nobody answers on it.
    if (findRunning(500))
        return false;
    // Nobody answered, so the leftover socket file is removed before the second try.
    QLocalServer::removeServer(name);
    if (m_server->listen(name))
        return true;
    qWarning("single-instance channel %s: %s", qPrintable(name), qPrintable(m_server->errorString()));
    return false;
}

void SingleInstance::close()
{
    if (m_server)
        m_server->close();
}

QByteArray SingleInstance::encode(Request request, const QStringList &files, const QString &serial)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // Both sides pin the stream version so that the bytes agree; ShowWindow with no files encodes
    // as 8 bytes: the code and a zero count.
    out.setVersion(QDataStream::Qt_5_15);
    out << quint32(request);
    if (request == InstallFilesOnPhone)
        out << serial;
    out << files;
    return data;
}

bool SingleInstance::decode(const QByteArray &data, Request &request, QStringList &files)
{
    QString serial;
    return decode(data, request, files, serial);
}

bool SingleInstance::decode(const QByteArray &data, Request &request, QStringList &files, QString &serial)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 code = 0;
    quint32 count = 0;
    in >> code;
    if (code != ShowWindow && code != QuitForUninstall && code != InstallFiles && code != InstallFilesOnPhone
        && code != InstallFilesOnAllPhones)
        return false;
    QString phone;
    if (code == InstallFilesOnPhone) {
        in >> phone;
        // A request for a phone names one.
        if (phone.isEmpty())
            return false;
    }
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    // Each name takes at least its four length bytes. The stream's own list
    // reader reserves room for the announced count up front, so a few bytes
    // claiming billions of names would exhaust memory before failing.
    if (count > quint32(in.device()->bytesAvailable() / 4))
        return false;
    // With 8 bytes left after the count, up to 2 names pass the check above and a count of 3
    // fails.
    QStringList names;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString name;
        in >> name;
        names.append(name);
    }
    // Trailing bytes after the last name also make the request malformed; the outputs are written
    // only once every check has passed.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    request = Request(code);
    files = names;
    serial = phone;
    return true;
}

bool SingleInstance::send(Request request, const QStringList &files, int timeoutMs, const QString &serial) const
{
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    // One deadline covers connecting, writing and waiting for the close, so the whole call takes
    // about timeoutMs at most.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    const QByteArray data = encode(request, files, serial);
    QByteArray frame;
    QDataStream frameStream(&frame, QIODevice::WriteOnly);
    // Streaming the QByteArray puts its length in front as four big-endian bytes, the header that
    // readRequest peeks at.
    frameStream << data;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    // The listener closes the connection once it has taken the request.
    if (socket.state() == QLocalSocket::ConnectedState)
        socket.waitForDisconnected(int(deadline.remainingTime()));
    // Delivery counts as done once all bytes are written, even when the listener does not close in
    // time.
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            qWarning("single-instance channel: a connection from another user was refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // Bytes that arrived before readyRead was connected would otherwise wait for a signal that
        // may not come.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    const QByteArray head = socket->peek(4);
    if (head.size() == 4) {
        // The first four bytes are the frame's big-endian length: 00 10 00 01 reads as 1048577,
        // one byte over the limit, so the connection is dropped.
        const quint32 size = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16)
            | (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
        if (size > quint32(maxRequestBytes)) {
            qWarning("single-instance channel: an oversized request was dropped");
            socket->abort();
            return;
        }
    }
    QDataStream in(socket);
    in.startTransaction();
    QByteArray data;
    in >> data;
    // A failed commit rolls the read back, so the bytes stay buffered and the next readyRead
    // retries the whole frame.
    if (!in.commitTransaction())
        return; // wait for the rest
    Request request;
    QStringList files;
    QString serial;
    const bool valid = decode(data, request, files, serial);
    // Let the other start go before acting: the window may take its time.
    socket->disconnectFromServer();
    if (valid)
        dispatch(request, files, serial);
    else
        qWarning("single-instance channel: a malformed request was dropped");
}

// Each code raises one signal; files and serial go only to the signals that take them.
void SingleInstance::dispatch(Request request, const QStringList &files, const QString &serial)
{
    switch (request) {
    case ShowWindow: emit showRequested(); break;
    case QuitForUninstall: emit quitRequested(); break;
    case InstallFiles: emit installRequested(files); break;
    case InstallFilesOnPhone: emit installOnPhoneRequested(serial, files); break;
    case InstallFilesOnAllPhones: emit installOnAllPhonesRequested(files); break;
    }
}
