/*
 * Screens every call a page script makes: each of the three slots asks allowed() whether the
 * owning bridge's view now shows a market page, and only then forwards to the QtInstall slot of
 * the same name.
 */
#include "downloads/pagebridge.h"

#include "downloads/qtinstall.h"

#include <QDebug>

PageBridge::PageBridge(QtInstall *bridge)
    : QObject(bridge)
    , m_bridge(bridge)
{
}

bool PageBridge::allowed(const char *call, const QString &href) const
{
    // m_bridge is a QPointer, so once the bridge is destroyed it reads as null and every call is
    // refused.
    if (m_bridge && m_bridge->pageIsMarket())
        return true;
    qWarning().noquote() << QStringLiteral("page bridge call refused (page not of the market):") << call << href.left(200);
    return false;
}

void PageBridge::install(const QString &href)
{
    if (allowed("install", href))
        m_bridge->install(href);
}

void PageBridge::open(const QString &href)
{
    if (allowed("open", href))
        m_bridge->open(href);
}

void PageBridge::openIE(const QString &href)
{
    if (allowed("openIE", href))
        m_bridge->openIE(href);
}
