#pragma once
#include "apps/agentprotocol.h"
#include "apps/agentreply.h"
#include "app/paths.h"
#include "apps/app.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class ThreadInstall;

// The phone's app list, icons and API level from the on-device agent, matched
// against the market's games. One conversation per start(); the market lookup
// runs on the thread that owns the client and meets the conversation through
// processGetApp (queued) and a wait condition.
class AndroidClient : public QThread
{
    Q_OBJECT
public:
    explicit AndroidClient(QObject *parent = nullptr);
    ~AndroidClient() override;

    // Begins a conversation unless one runs.
    void start(Priority priority = InheritPriority);
    // Ends a running conversation and waits for it; every wait inside gives
    // way within about 100 ms.
    void stop();
    // A forced refresh: games are described anew by the market.
    void clearDescriptions();
    // Replies end by the 500 ms pause alone, not by their content (to compare).
    void setPauseRuleOnly(bool on) { m_pauseRuleOnly = on; }
    // Caps the time a whole agent reply (and the connect attempts) may take;
    // 0 leaves each command's own limit.
    void setReplyTimeCap(int ms) { m_replyTimeCapMs = ms; }
    // The downloaded agent APK has been read (its record has a label).
    bool hasAgentApk() const;

signals:
    void clearApps();
    void gotAndroidVersion(QString apiLevel);
    void maximum(int max);
    void gotApp(QString key, int versionCode, App app, QString description);
    void gotAllApps(bool lookedUp);
    void processGetApp(QByteArray body);
    void replaceAppIcon(QString package, QByteArray icon);
    void replaceAllAppIcon();
    // The agent APK download has ended; ok when it could be read.
    void agentApkReady(bool ok);
    // The downloaded agent APK was not trusted and will not be installed;
    // reason is for the user to read.
    void agentApkRefused(QString reason);

public slots:
    void slotProcessGetApp(QByteArray body);
    void getApp(QNetworkReply *reply);
    void slotGetAppInfo(QString id);
    void gotAppInfo(QNetworkReply *reply);
    void getAppIcon(QString url, QString key);
    void gotAppIcon(QNetworkReply *reply);
    void getApk(QNetworkReply *reply);
    void gotAgentInfo(QNetworkReply *reply);

protected:
    void run() override;

private:
    // How a try to reach the agent ended.
    enum class Reach {
        Connected,
        Absent, // nothing answers at the agent's port: start or install it
        Silent, // the port is held open without an answer: starting it again cannot help
        Unforwarded // adb bound no local port to the agent: nothing local may be taken for it
    };
    // The output of one adb run, read with a byte cap.
    struct ToolRun
    {
        QByteArray output;
        int exitCode = -1;
        bool finished = false; // ended by itself, neither cut nor stopped
        bool overflow = false; // more than the cap came
    };

    // Conversation (client thread)
    Reach connectAgent();
    quint16 forwardAgent(quint16 agentPort);
    Reach startAgent();
    bool waitForAgentApk();
    bool installAgent();
    void startAgentActivity();
    // One adb run that ends at its limit or as soon as the client is stopped,
    // so that stop() never waits out a phone that does not answer.
    QString runTool(const ToolCommand &command, int limitMs);
    ToolRun runCapped(const ToolCommand &command, int limitMs, qint64 cap, bool withErrors);
    QByteArray readPortFile(const QString &path);
    bool send(AgentProtocol::Command command, const QString &param = QString());
    // A whole reply, or an empty one. The first byte is waited for
    // firstByteMs (default: three pauses of 500 ms), the whole reply at most
    // timeLimitMs (or the command's limit); a reply still coming then closes
    // the connection.
    QByteArray readReply(AgentProtocol::Command command, AgentReply::Kind kind, bool *whole = nullptr,
                         int firstByteMs = -1, int timeLimitMs = -1);
    QVariant readJsonReply(AgentProtocol::Command command);
    bool waitForData(int ms);
    int replyTimeLimit(AgentProtocol::Command command) const;
    void drain();
    void readVersion();
    bool readAppList();
    void readIcons();
    void closeConversation();

    // Agent download (owner thread)
    void requestAgentDownload();
    void requestApk(const QUrl &url);
    void failAgentApk(const QString &why);
    void settleAgentApk();

    // Market lookup (owner thread)
    void finishLookup(int serial);
    bool isCurrent(QNetworkReply *reply) const;
    void report(const QString &key, const App &app, const QString &description);

    QTcpSocket *m_socket = nullptr;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_pauseRuleOnly{false};
    std::atomic<int> m_replyTimeCapMs{0};

    // Guards everything below that both threads touch.
    mutable QMutex m_mutex;
    QWaitCondition m_lookupEnded;
    QMap<QString, App> m_apps;          // package -> record still waiting for the market
    QMap<QString, App> m_pending;       // game id -> record being described
    QHash<QString, int> m_listedCodes;  // package -> version code as listed
    QSet<QString> m_reported;           // packages reported in this conversation
    QHash<QString, QString> m_descriptions; // game id -> description, kept between conversations
    QHash<QNetworkReply *, QString> m_iconRequests;
    QString m_apiLevel;
    int m_serial = 0;                   // the conversation a network reply belongs to
    bool m_lookupSent = false;
    bool m_lookupEnded_ = false;
    enum class ApkState { Loading, Ready, Failed } m_apkState = ApkState::Loading;
    App m_agentApk;

    // Agent download (owner thread only)
    int m_downloadRound = 0;
    int m_apkRedirects = 0;
    bool m_apkAllHttps = true;
    bool m_apkBodyReady = false;
    QByteArray m_apkBody;
    bool m_infoReady = false;
    QString m_statedSha256;

    // Client thread only
    QStringList m_iconQueue;
    quint16 m_forwardPort = 0; // the local port adb chose last time

    QNetworkAccessManager *m_infoManager;
    QNetworkAccessManager *m_iconManager;
    QNetworkAccessManager *m_apkManager;
    QNetworkAccessManager *m_appManager;
    QNetworkAccessManager *m_agentInfoManager;
    ThreadInstall *m_installer;
    QString m_agentApkPath;
};
