/*
 * Keeps the names of games being prepared in one process-wide hub. claimGame() tests and inserts
 * together, so only the first caller for a name gets true.
 */
#include "downloads/webbridgehub.h"

WebBridgeHub &WebBridgeHub::instance()
{
    static WebBridgeHub *hub = new WebBridgeHub;
    return *hub;
}

bool WebBridgeHub::claimGame(const QString &name)
{
    if (m_inProgress.contains(name))
        return false;
    m_inProgress.insert(name);
    return true;
}

void WebBridgeHub::releaseGame(const QString &name)
{
    m_inProgress.remove(name);
}

bool WebBridgeHub::gameInProgress(const QString &name) const
{
    return m_inProgress.contains(name);
}
