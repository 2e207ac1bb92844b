/*
 * Builds the market's recommendation notice: a dialog frame holding a web view on the market
 * profile, with a MiniWeb bridge attached, and then loads the popup page into it. The two slots
 * wired to the view's load signal and the bridge's click signal have empty bodies.
 */
#include "window/webpopupdlg.h"

#include "app/market.h"
#include "downloads/miniweb.h"
#include "downloads/webprofile.h"
#include "widgets/dialogchrome.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

WebPopupDlg::WebPopupDlg(QWidget *parent)
    : TipDialog(parent)
{
    QPushButton *close = nullptr;
    QLabel *caption = nullptr;
    // The frame hands back its close button and caption through the pointers; the caption may stay
    // null, so it is checked before use.
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("WebPopupDialog"), QStringLiteral("最热推荐"), 420, 320,
                                           &close, &caption);
    if (caption)
        caption->setText(windowTitle());
    setWindowIcon(QIcon(QStringLiteral(":/Resources/icon.ico")));
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("webView"));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    // The page is parented to the view, so it is deleted along with it.
    auto *page = new QWebEnginePage(marketWebProfile(), m_view);
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    m_view->setPage(page);
    m_view->setUrl(QUrl(QStringLiteral("about:blank")));
    layout->addWidget(m_view, 1);

    closeButton = close;
    setupTip();

    m_bridge = new MiniWeb(this);
    m_bridge->attach(m_view, false);
    connect(m_view, &QWebEngineView::loadFinished, this, &WebPopupDlg::finishLoading);
    connect(m_bridge, &QtInstall::clicked, this, &WebPopupDlg::clicked);
    // The real page is loaded only after loadFinished is connected, so the slot sees this load
    // finish.
    m_view->load(QUrl(marketUrl(QStringLiteral("pc/misc/popup.cgi"))));
}

void WebPopupDlg::finishLoading(bool) {}

void WebPopupDlg::clicked() {}
