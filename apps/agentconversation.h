#pragma once
#include "apps/agentprotocol.h"
#include "apps/agentreply.h"
#include "device/phonehandle.h"
#include "device/toolcommands.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;

// One conversation with the on-device agent of one phone, held by the thread
// that makes it: reaching the agent (its port file, the adb forward, the
// handshake), then its answers. Every wait gives way within about 100 ms once
// stopped is set, so that the owner never waits out a phone that does not
// answer.
class AgentConversation
{
public:
    // How a try to reach the agent ended.
    enum class Reach {
        Connected,
        Absent, // nothing answers at the agent's port: start or install it
        Silent, // the port is held open without an answer: starting it again cannot help
        Unforwarded // adb bound no local port to the agent: nothing local may be taken for it
    };

    // forwardPort: the local port adb chose in an earlier conversation (0:
    // none yet); kept up to date. pauseRuleOnly: replies end by the 500 ms
    // pause alone, not by their content.
    AgentConversation(const PhoneHandle &phone, const std::atomic<bool> &stopped, bool pauseRuleOnly,
                      quint16 *forwardPort);
    ~AgentConversation();
    AgentConversation(const AgentConversation &) = delete;
    AgentConversation &operator=(const AgentConversation &) = delete;

    // Caps the time a whole reply (and the connect attempts) may take; 0
    // leaves each command's own limit.
    void setReplyTimeCap(int ms) { m_replyTimeCapMs = ms; }

    Reach connectAgent();
    // "am start" of the agent's activity.
    void startAgentActivity();
    // The phone's API level as the agent names it; empty when it names none.
    QString readVersion();
    // The agent's app list: false when it could not be asked; else *listed,
    // *count and *valid as AgentProtocol::appsFromList gives them.
    bool readAppList(QList<AgentProtocol::ListedApp> *listed, int *count, bool *valid);
    // Asks for each package's icon; gotIcon hears every one that is an image.
    // An agent that leaves several requests in a row unanswered is asked no more.
    void readIcons(const QStringList &packages,
                   const std::function<void(const QString &, const QByteArray &)> &gotIcon);
    void close();

private:
    // The output of one adb run, read with a byte cap.
    struct ToolRun
    {
        QByteArray output;
        int exitCode = -1;
        bool finished = false; // ended by itself, neither cut nor stopped
        bool overflow = false; // more than the cap came
    };

    quint16 forwardAgent(quint16 agentPort);
    // One adb run that ends at its limit or as soon as the conversation is stopped.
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

    const PhoneHandle m_phone;
    const std::atomic<bool> &m_stopped;
    const bool m_pauseRuleOnly;
    quint16 *m_forwardPort;
    int m_replyTimeCapMs = 0;
    std::unique_ptr<QTcpSocket> m_socket;
};
