#pragma once
// One running instance per user. The first start listens on a per-user local
// channel; a later start finds it there and hands over one request: bring
// the window up, quit for an uninstall, or install these files (on the
// chosen phone, on the phone with a given serial, or on every usable phone).
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum Request : quint32 {
        ShowWindow = 0x401,
        QuitForUninstall = 0x402,
        InstallFiles = 0x403,
        InstallFilesOnPhone = 0x404,
        InstallFilesOnAllPhones = 0x405,
    };
    Q_ENUM(Request)

    explicit SingleInstance(const QString &key = QStringLiteral("qmx-tessaro"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the named lock beside the channel; false when another process holds it.
    bool lock();
    void unlock();
    // Whether another instance answers on the channel (waits at most timeoutMs).
    bool findRunning(int timeoutMs = 1000) const;
    // Starts listening; a stale channel left by a dead instance is replaced.
    bool listen();
    void close();
    // Hands one request to the running instance; false when it could not be delivered.
    // serial: the phone of InstallFilesOnPhone.
    bool send(Request request, const QStringList &files = {}, int timeoutMs = 3000,
              const QString &serial = QString()) const;
    // Waits until the named lock is free (the running instance has ended), at most timeoutMs.
    bool waitForRelease(int timeoutMs) const;

    // The private folder that holds the channel and the lock.
    static QString runtimeFolder();
    QString serverName() const;

    // The bytes of one request on the channel: the code, for
    // InstallFilesOnPhone the serial, then the files as a string list, all
    // in data-stream form.
    static QByteArray encode(Request request, const QStringList &files, const QString &serial = QString());
    static bool decode(const QByteArray &data, Request &request, QStringList &files);
    static bool decode(const QByteArray &data, Request &request, QStringList &files, QString &serial);

signals:
    void showRequested();
    void quitRequested();
    void installRequested(const QStringList &files);
    void installOnPhoneRequested(const QString &serial, const QStringList &files);
    void installOnAllPhonesRequested(const QStringList &files);

private:
    // m_key with suffix in runtimeFolder(); empty when there is no such folder.
    QString runtimeFile(const char *suffix) const;
    void accept();
    void readRequest(QLocalSocket *socket);
    void dispatch(Request request, const QStringList &files, const QString &serial);

    QString m_key;
    QLocalServer *m_server = nullptr;
    QLockFile *m_lock = nullptr;
};
