/*
 * Page bridge for the small market window, built on QtInstall with its own object name and page
 * script. Each click handler first emits clicked; open makes a link absolute against the market
 * base and loads it here or hands it to the main window's game page, and openIE sends outside
 * links to the system browser.
 */
#include "downloads/miniweb.h"

#include "app/market.h"
#include "downloads/installlink.h"
#include "downloads/webbridgehub.h"
#include "platform/desktopshell.h"

#include <QDebug>
#include <QWebEngineView>

MiniWeb::MiniWeb(QObject *parent)
    : QtInstall(parent)
{
}

QString MiniWeb::windowObjectName() const
{
    return QStringLiteral("MiniWeb");
}

QString MiniWeb::pageScriptName() const
{
    return QStringLiteral(":/Resources/miniweb.js");
}

void MiniWeb::finishLoading(bool ok)
{
    QtInstall::finishLoading(ok);
}

void MiniWeb::open(QString href)
{
    emit clicked();
    const QUrl target = marketLinkTarget(href, marketUrl(QString()));
    if (!mayOpenInBrowser(target)) {
        qWarning() << "link not opened:" << href.left(200);
        return;
    }
    if (m_openLinksHere) {
        if (m_view)
            m_view->load(target);
    } else {
        emit WebBridgeHub::instance().openInGamePage(target.toString());
    }
}

void MiniWeb::openIE(QString href)
{
    emit clicked();
    WebBridgeHub &hub = WebBridgeHub::instance();
    // cancelTopRequested and showTopRequested bracket both branches, so the second is emitted even
    // when the link is refused.
    emit hub.cancelTopRequested();
    if (isOutsideLink(href)) {
        const QUrl target(outsideLinkTarget(href));
        if (mayOpenInBrowser(target))
            DesktopShell::openUrl(target.toString(QUrl::FullyEncoded));
        else
            qWarning() << "outside link refused (not a web address):" << href.left(200);
    } else {
        open(href);
    }
    emit hub.showTopRequested();
}
