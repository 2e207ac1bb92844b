#pragma once
#include "apps/app.h"
#include "device/phonehandle.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;
class ThreadInstall;

// The on-device agent's APK: downloaded from the market with the market's
// statement of its SHA-256, kept only when the two agree and the file is the
// agent's own package, and installed on a phone that has no agent. The
// download runs on the thread that owns the object; waitForApk() and
// install() are for the thread of a conversation.
class AgentInstaller : public QObject
{
    Q_OBJECT
public:
    // Starts the download.
    explicit AgentInstaller(QObject *parent = nullptr);
    ~AgentInstaller() override;

    // The downloaded APK has been read (its record has a label).
    bool hasApk() const;
    // A download that failed (the market was down, the file was refused)
    // gets another chance. Any thread.
    void retryIfFailed();
    // Waits until the download has ended, at most two minutes or until
    // stopped; true when the APK is ready.
    bool waitForApk(const std::atomic<bool> &stopped);
    // Installs the agent on phone and waits for it; false when nothing was
    // installed (no such phone attached) or stopped meanwhile. Conversations
    // with several phones take turns.
    bool install(const PhoneHandle &phone, const std::atomic<bool> &stopped);

signals:
    // The download has ended; ok when the APK could be read.
    void agentApkReady(bool ok);
    // The downloaded APK was not trusted and will not be installed; reason
    // is for the user to read.
    void agentApkRefused(QString reason);

private slots:
    void getApk(QNetworkReply *reply);
    void gotAgentInfo(QNetworkReply *reply);

private:
    void requestDownload();
    void requestApk(const QUrl &url);
    void fail(const QString &why);
    // Once both the file and the statement are in: check, then keep and read it.
    void settle();

    // Guards the two below, which the conversation's thread reads.
    mutable QMutex m_mutex;
    enum class ApkState { Loading, Ready, Failed } m_apkState = ApkState::Loading;
    App m_agentApk;

    // Owner thread only
    int m_downloadRound = 0;
    int m_apkRedirects = 0;
    bool m_apkAllHttps = true;
    bool m_apkBodyReady = false;
    QByteArray m_apkBody;
    bool m_infoReady = false;
    QString m_statedSha256;

    QNetworkAccessManager *m_apkManager;
    QNetworkAccessManager *m_agentInfoManager;
    ThreadInstall *m_installer;
    // Held by the conversation whose install runs.
    QMutex m_installTurn;
    QString m_agentApkPath;
};
