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

public slots:
    void slotProcessGetApp(QByteArray body);
    void getApp(QNetworkReply *reply);
    void slotGetAppInfo(QString id);
    void gotAppInfo(QNetworkReply *reply);
    void getAppIcon(QString url, QString key);
    void gotAppIcon(QNetworkReply *reply);
    void getApk(QNetworkReply *reply);

protected:
    void run() override;

private:
    // Conversation (client thread)
    bool connectAgent();
    bool startAgent();
    bool waitForAgentApk();
    bool installAgent();
    void startAgentActivity();
    // One adb run that ends at its limit or as soon as the client is stopped,
    // so that stop() never waits out a phone that does not answer.
    QString runTool(const ToolCommand &command, int limitMs);
    bool send(AgentProtocol::Command command, const QString &param = QString());
    QByteArray readReply(AgentProtocol::Command command, AgentReply::Kind kind, bool *whole = nullptr);
    QVariant readJsonReply(AgentProtocol::Command command);
    bool waitForData(int ms);
    void drain();
    void readVersion();
    bool readAppList();
    void readIcons();
    void closeConversation();

    // Market lookup (owner thread)
    void requestApk(const QUrl &url);
    void finishLookup(int serial);
    bool isCurrent(QNetworkReply *reply) const;
    void report(const QString &key, const App &app, const QString &description);

    QTcpSocket *m_socket = nullptr;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_pauseRuleOnly{false};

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
    int m_apkRedirects = 0;

    // Client thread only
    QStringList m_iconQueue;

    QNetworkAccessManager *m_infoManager;
    QNetworkAccessManager *m_iconManager;
    QNetworkAccessManager *m_apkManager;
    QNetworkAccessManager *m_appManager;
    ThreadInstall *m_installer;
    QString m_agentApkPath;
};
