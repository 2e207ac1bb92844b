/*
 * A page panel: a navigation bar with back, home and reload, a thin busy bar, and a web view that
 * ensureView() creates on the first setUrl(). The view gets a page on the shared market profile
 * and a MiniWeb bridge. Its load signals drive the busy bar; loadingChanged() replaces failed
 * loads with a local error page; updateNavigation() keeps the three buttons in step with history,
 * home URL and error state. An event filter on the view and its input widget turns the mouse side
 * buttons and Alt+Left into history moves.
 */
#include "downloads/webwidget.h"

#include "downloads/miniweb.h"
#include "downloads/qtinstall.h"
#include "downloads/webprofile.h"

#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QAction>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {
// A page that comes quickly shows no busy bar at all.
constexpr int kBusyDelayMs = 300;
// Chromium's "the load was replaced by another one": not a failure to show.
constexpr int kAbortedError = -3;

const char kStyle[] =
    "#webView { margin-bottom: 50px; }"
    "QScrollBar:vertical { background: #f0f0f0; width: 10px; margin: 0; }"
    "QScrollBar::handle:vertical { background: #c8c8c8; border-radius: 4px; min-height: 30px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QProgressBar#webBusy { border: none; background: transparent; max-height: 3px; }"
    "QProgressBar#webBusy::chunk { background: #2d8cf0; }"
    "QWidget#webNavBar { background: #F4F7FA; border-bottom: 1px solid #DDE6EE; }"
    "QWidget#webNavBar QToolButton { border: none; border-radius: 3px; padding: 2px 6px; color: #3C4248; }"
    "QWidget#webNavBar QToolButton:hover { background: #E1ECF7; }"
    "QWidget#webNavBar QToolButton:pressed { background: #CFE0F2; }"
    "QWidget#webNavBar QToolButton:disabled { color: #B4BCC4; }";
} // namespace

WebWidget::WebWidget(QWidget *parent, bool openLinksHere)
    : QWidget(parent)
    , m_openLinksHere(openLinksHere)
{
    setObjectName(QStringLiteral("WebViewForm"));
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setStyleSheet(QString::fromLatin1(kStyle));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildNavigationBar());
    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("webBusy"));
    m_busy->setRange(0, 100);
    m_busy->setTextVisible(false);
    m_busy->setFixedHeight(3);
    m_busy->hide();
    layout->addWidget(m_busy);
    // The bar appears only if a load outlasts kBusyDelayMs; loadFinished stops the timer before it
    // can fire.
    m_busyDelay = new QTimer(this);
    m_busyDelay->setSingleShot(true);
    m_busyDelay->setInterval(kBusyDelayMs);
    connect(m_busyDelay, &QTimer::timeout, m_busy, &QWidget::show);
}

WebWidget::~WebWidget()
{
    // The view goes with the children, after the bar: nothing it reports on
    // its way out may reach this half-destroyed widget.
    if (m_view) {
        disconnect(m_view, nullptr, this, nullptr);
        disconnect(m_view->page(), nullptr, this, nullptr);
        // The back action belongs to the page, so it needs its own disconnect besides the view's
        // and the page's.
        disconnect(m_view->page()->action(QWebEnginePage::Back), nullptr, this, nullptr);
    }
}

QWidget *WebWidget::buildNavigationBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("webNavBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(30);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(2);
    // Every button starts disabled; updateNavigation() enables them once a view exists.
    auto button = [&](const QString &name, const QString &text, const QString &tip, QStyle::StandardPixmap icon) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(14, 14));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(false);
        row->addWidget(b);
        return b;
    };
    m_back = button(QStringLiteral("backButton"), QStringLiteral("后退"), QStringLiteral("返回上一页"),
                     QStyle::SP_ArrowBack);
    m_home = button(QStringLiteral("homeButton"), QStringLiteral("首页"), QStringLiteral("回到这一栏的首页"),
                     QStyle::SP_DirHomeIcon);
    m_reload = button(QStringLiteral("reloadButton"), QStringLiteral("刷新"), QStringLiteral("重新载入这一页"),
                       QStyle::SP_BrowserReload);
    row->addStretch();
    connect(m_back, &QToolButton::clicked, this, &WebWidget::goBack);
    connect(m_home, &QToolButton::clicked, this, &WebWidget::goHome);
    connect(m_reload, &QToolButton::clicked, this, &WebWidget::reload);
    return bar;
}

bool WebWidget::showsHome() const
{
    // The error page never counts as home, even while the view's URL still matches. A trailing
    // slash is ignored, so .../a/ and .../a both count as home.
    return m_view && !m_errorShown && m_view->url().matches(m_homeUrl, QUrl::StripTrailingSlash);
}

void WebWidget::updateNavigation()
{
    // Every button needs a view. Back follows the engine's history; home is off while already
    // home; reload needs the failed URL on the error page, or otherwise any loaded URL.
    m_back->setEnabled(m_view && m_view->history()->canGoBack());
    m_home->setEnabled(m_view && !m_homeUrl.isEmpty() && !showsHome());
    m_reload->setEnabled(m_view && (m_errorShown ? m_failedUrl.isValid() : !m_view->url().isEmpty()));
}

void WebWidget::ensureView()
{
    // Only the first call builds the view, the page and the bridge; later calls return at once.
    if (m_view)
        return;
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("webView"));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setAcceptDrops(false);
    // The page is owned by the view and uses the shared profile; links of unknown URL schemes are
    // not followed.
    auto *page = new QWebEnginePage(marketWebProfile(), m_view);
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    m_view->setPage(page);
    // The view takes the rest of the column below the busy bar, with stretch 1.
    static_cast<QVBoxLayout *>(layout())->addWidget(m_view, 1);

    // The bridge is parented to this widget and takes this widget's link mode; its script
    // injection runs on the view's loadFinished.
    m_bridge = new MiniWeb(this);
    m_bridge->attach(m_view, m_openLinksHere);

    connect(m_view, &QWebEngineView::loadStarted, this, [this] {
        // Every load restarts the bar from 0 and arms the delay, so a quick page finishes before
        // the bar shows.
        m_busy->setValue(0);
        m_busyDelay->start();
    });
    connect(m_view, &QWebEngineView::loadProgress, m_busy, &QProgressBar::setValue);
    connect(m_view, &QWebEngineView::loadFinished, this, [this] {
        m_busyDelay->stop();
        m_busy->hide();
        // Repeated after every load, since the engine's input widget may appear or change with a
        // page.
        watchViewInput();
    });
    connect(page, &QWebEnginePage::loadingChanged, this, &WebWidget::loadingChanged);
    // The engine keeps its own back action up to date with the history.
    connect(page->action(QWebEnginePage::Back), &QAction::changed, this, &WebWidget::updateNavigation);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebWidget::updateNavigation);
    connect(m_view, &QWebEngineView::loadFinished, this, &WebWidget::updateNavigation);
    // Filters the view itself; the input widget gets the same filter in watchViewInput().
    m_view->installEventFilter(this);
}

void WebWidget::watchViewInput()
{
    // The engine's input widget appears with the first page; the mouse's
    // back button and Alt+Left arrive there.
    if (m_view && m_view->focusProxy())
        m_view->focusProxy()->installEventFilter(this);
}

bool WebWidget::isBusy() const
{
    // A load counts as busy from its start, while the delay still runs, not only once the bar is
    // visible.
    return m_busy->isVisible() || m_busyDelay->isActive();
}

void WebWidget::setUrl(const QUrl &url)
{
    ensureView();
    m_url = url;
    // The first URL set becomes home; later calls change m_url but keep home.
    if (m_homeUrl.isEmpty())
        m_homeUrl = url;
    qDebug() << "load market page:" << url.toString();
    emit loadRequested(url);
    m_view->load(url);
    // Updates the buttons at once; urlChanged and loadFinished update them again as the load goes
    // on.
    updateNavigation();
}

void WebWidget::goHome()
{
    if (m_view && !m_homeUrl.isEmpty())
        m_view->load(m_homeUrl);
}

void WebWidget::goBack()
{
    if (m_view)
        m_view->back();
}

void WebWidget::reload()
{
    if (!m_view)
        return;
    // Our error page is no page of the market: ask again for the one that failed.
    if (m_errorShown && m_failedUrl.isValid())
        m_view->load(m_failedUrl);
    else
        m_view->reload();
}

void WebWidget::closeView()
{
    // The bridge is deleted first. The view is closed and freed later by the event loop, and
    // m_view is cleared at once so updateNavigation() disables every button.
    if (m_bridge)
        delete m_bridge;
    if (m_view) {
        m_view->close();
        m_view->deleteLater();
        m_view = nullptr;
    }
    updateNavigation();
}

// A standalone view for another parent, set up like ensureView()'s but without a bar, busy
// indicator or error page. Its bridge is parented to the view and goes with it.
QWebEngineView *WebWidget::createBridgedView(QWidget *parent, bool openLinksHere)
{
    auto *view = new QWebEngineView(parent);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAcceptDrops(false);
    auto *page = new QWebEnginePage(marketWebProfile(), view);
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    view->setPage(page);
    auto *bridge = new MiniWeb(view);
    bridge->attach(view, openLinksHere);
    return view;
}

QString WebWidget::errorPageHtml(const QUrl &failed, const QString &reason)
{
    // %REASON% and %URL% are replaced with HTML-escaped text, the URL in fully encoded form, so
    // neither can add markup.
    QString html = QtInstall::scriptResource(QStringLiteral(":/Resources/weberror.html"));
    html.replace(QLatin1String("%REASON%"), reason.toHtmlEscaped());
    html.replace(QLatin1String("%URL%"), failed.toString(QUrl::FullyEncoded).toHtmlEscaped());
    return html;
}

void WebWidget::loadingChanged(const QWebEngineLoadingInfo &info)
{
    // Our own error page arrives as a data: load of its own.
    if (info.url().scheme() == QLatin1String("data"))
        return;
    // A new load clears the error state, so the buttons judge the real page again.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_errorShown = false;
        updateNavigation();
        return;
    }
    // Only failures go on, and not kAbortedError, which marks a load replaced by another.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAbortedError)
        return;
    QString reason;
    // HTTP failures report the status code, other failures the engine's network error code;
    // example: a 404 gives the server-error text with 404.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        reason = QStringLiteral("服务器返回错误 %1").arg(info.errorCode());
    else
        reason = QStringLiteral("网络错误 %1").arg(info.errorCode());
    qWarning().noquote() << "market page failed:" << info.url().toString() << info.errorString();
    m_view->setHtml(errorPageHtml(info.url(), reason), QUrl());
    m_errorShown = true;
    // Kept so reload() asks again for the failed page instead of reloading the error page.
    m_failedUrl = info.url();
    updateNavigation();
}

bool WebWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Both the view and its input widget are watched. Only the back and forward mouse buttons and
    // Alt+Left with no other modifier are consumed; everything else passes on.
    if (m_view && (watched == m_view || watched == m_view->focusProxy())) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::BackButton) {
                goBack();
                return true;
            }
            if (mouse->button() == Qt::ForwardButton) {
                // The bar has no forward button, so the mouse's forward button moves the view's
                // history directly.
                m_view->forward();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier) {
                goBack();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
