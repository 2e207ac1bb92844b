#pragma once
#include "apps/agentconversation.h"
#include "apps/app.h"
#include "device/phonehandle.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>

class AgentInstaller;
class MarketLookup;

// The phone's app list, icons and API level from the on-device agent, matched
// against the market's games. One conversation per start(), with the phone it
// was started for: AgentConversation talks to the agent on this thread,
// AgentInstaller brings the agent to a phone that has none, MarketLookup asks
// the market on the thread that owns the client.
class AndroidClient : public QThread
{
    Q_OBJECT
public:
    explicit AndroidClient(QObject *parent = nullptr);
    // Several clients (one per phone) share one agent download: agent is the
    // caller's, and lives longer than this client.
    explicit AndroidClient(AgentInstaller *agent, QObject *parent = nullptr);
    ~AndroidClient() override;

    // Begins a conversation with the agent on phone unless one runs.
    void start(const PhoneHandle &phone, Priority priority = InheritPriority);
    // Ends a running conversation and waits for it; every wait inside gives
    // way within about 100 ms.
    void stop();
    // Asks a running conversation to end without waiting for it; finished()
    // follows within about 100 ms. Any thread.
    void cancel();
    // The phone of the last start().
    PhoneHandle phone() const { return m_phone; }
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
    void replaceAppIcon(QString package, QByteArray icon);
    void replaceAllAppIcon();
    // The agent APK download has ended; ok when it could be read.
    void agentApkReady(bool ok);
    // The downloaded agent APK was not trusted and will not be installed;
    // reason is for the user to read.
    void agentApkRefused(QString reason);

protected:
    void run() override;

private:
    // Starts the agent (installing it when it does not come up) until it answers.
    AgentConversation::Reach startAgent(AgentConversation &conversation);
    void readIcons(AgentConversation &conversation, const QStringList &packages);

    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_pauseRuleOnly{false};
    std::atomic<int> m_replyTimeCapMs{0};
    MarketLookup *m_lookup;
    AgentInstaller *m_agent;

    // Client thread only (set before it starts)
    PhoneHandle m_phone;
    quint16 m_forwardPort = 0; // the local port adb chose last time
};
