/*
 * Runs one conversation with a phone's agent on the client's own thread. It connects, starting or
 * installing the agent when it does not answer, then reads the API level and the app list and
 * gives the list to the market lookup. The icons are read once the lookup has ended or its wait
 * ran out. m_stopped is shared with the conversation, the installer and the lookup, so cancel()
 * from any thread makes their waits give way. Results leave only by signals; gotAllApps(false)
 * reports a run whose list never reached the market, unless it was stopped.
 */
#include "apps/androidclient.h"

#include "apps/agentconversation.h"
#include "apps/agentinstaller.h"
#include "apps/marketlookup.h"

#include <QDebug>

using Reach = AgentConversation::Reach;

namespace {
// How long the icons wait for the market's word on the apps.
constexpr int lookupWaitMs = 60000;
} // namespace

AndroidClient::AndroidClient(QObject *parent)
    : AndroidClient(nullptr, parent)
{
}

AndroidClient::AndroidClient(AgentInstaller *agent, QObject *parent)
    : QThread(parent)
    , m_lookup(new MarketLookup(m_stopped, this))
    , m_agent(agent ? agent : new AgentInstaller(this))
{
    qRegisterMetaType<App>("App");
    connect(m_lookup, &MarketLookup::gotApp, this, &AndroidClient::gotApp);
    connect(m_lookup, &MarketLookup::gotAllApps, this, &AndroidClient::gotAllApps);
    connect(m_agent, &AgentInstaller::agentApkReady, this, &AndroidClient::agentApkReady);
    connect(m_agent, &AgentInstaller::agentApkRefused, this, &AndroidClient::agentApkRefused);
}

AndroidClient::~AndroidClient()
{
    stop();
}

void AndroidClient::start(const PhoneHandle &phone, Priority priority)
{
    // A start() while a run is going is ignored, the phone included.
    if (isRunning())
        return;
    m_phone = phone;
    // Cleared here, not in run(): a stop() that comes before the thread is
    // scheduled must still count.
    m_stopped = false;
    // Replies of an earlier, stopped conversation stop counting now, not
    // only once the new thread gets going.
    m_lookup->newRound();
    // A download that failed gets another chance with every listing.
    m_agent->retryIfFailed();
    QThread::start(priority);
}

void AndroidClient::stop()
{
    cancel();
    wait();
}

void AndroidClient::cancel()
{
    m_stopped = true;
    // The lookup is woken as well, since a run may be waiting on it in readIcons.
    m_lookup->wake();
}

void AndroidClient::clearDescriptions()
{
    m_lookup->clearDescriptions();
}

bool AndroidClient::hasAgentApk() const
{
    return m_agent->hasApk();
}

void AndroidClient::run()
{
    m_lookup->beginConversation();
    emit clearApps();

    AgentConversation conversation(m_phone, m_stopped, m_pauseRuleOnly, &m_forwardPort);
    conversation.setReplyTimeCap(m_replyTimeCapMs);
    Reach reach = conversation.connectAgent();
    // Only an agent that does not answer is started; a failed port forward (Unforwarded) goes
    // straight to the warning below.
    if (reach == Reach::Absent && !m_stopped)
        reach = startAgent(conversation);
    if (reach != Reach::Connected) {
        qWarning().noquote() << "AndroidClient: no connection to the agent"
                             << (reach == Reach::Unforwarded ? "(the port forward failed)" : "");
        if (!m_stopped)
            emit gotAllApps(false);
        return;
    }
    const QString apiLevel = conversation.readVersion();
    m_lookup->setApiLevel(apiLevel);
    emit gotAndroidVersion(apiLevel);

    QStringList icons;
    if (!m_stopped) {
        QList<AgentProtocol::ListedApp> listed;
        int count = 0;
        bool valid = false;
        // A failed read emits no maximum and leaves icons empty. A reply that is not a list still
        // emits its count but reaches neither the icons nor the market.
        if (conversation.readAppList(&listed, &count, &valid)) {
            emit maximum(count);
            if (valid && !m_stopped) {
                for (const AgentProtocol::ListedApp &entry : std::as_const(listed)) {
                    qDebug().noquote() << "genAppIcon:" << entry.app.packageName;
                    icons.append(entry.app.packageName);
                }
                m_lookup->lookUp(listed);
            }
        }
    }
    // Runs even with no packages, so every connected run emits replaceAllAppIcon.
    readIcons(conversation, icons);
    conversation.close();

    if (!m_lookup->wasSent() && !m_stopped)
        emit gotAllApps(false);
}

Reach AndroidClient::startAgent(AgentConversation &conversation)
{
    const bool haveApk = m_agent->waitForApk(m_stopped);
    if (m_stopped)
        return Reach::Absent;
    conversation.startAgentActivity();
    Reach reach = conversation.connectAgent();
    // Connected or Unforwarded is final. Only Absent goes on to installing, which needs the
    // downloaded APK, and then to three more start-and-connect tries, made even without an APK.
    if (reach != Reach::Absent || m_stopped)
        return reach;
    if (haveApk)
        m_agent->install(m_phone, m_stopped);
    for (int attempt = 0; attempt < 3 && !m_stopped; ++attempt) {
        conversation.startAgentActivity();
        reach = conversation.connectAgent();
        if (reach != Reach::Absent)
            return reach;
    }
    return Reach::Absent;
}

void AndroidClient::readIcons(AgentConversation &conversation, const QStringList &packages)
{
    if (!packages.isEmpty()) {
        // The market's word comes first: the rows are there to take the icons.
        m_lookup->waitForEnd(lookupWaitMs);
        conversation.readIcons(packages, [this](const QString &package, const QByteArray &icon) {
            emit replaceAppIcon(package, icon);
        });
    }
    emit replaceAllAppIcon();
}
