/*
 * Connects a web view's market pages to the install queue. attach() registers a PageBridge on one
 * QWebChannel and hooks the view's loadFinished to finishLoading(), which calls injectScripts().
 * That reads jQuery, the channel script and the page script from resources and runs them, wrapped
 * in one function, but only on a market origin. Page clicks come back through PageBridge into
 * install(). install() either loads an ordinary market link in the view, or claims the game in
 * WebBridgeHub and starts an InstallData job whose ready and failed signals go to the hub.
 */
#include "downloads/qtinstall.h"

#include "app/market.h"
#include "downloads/installdata.h"
#include "downloads/installlink.h"
#include "downloads/pagebridge.h"
#include "downloads/webbridgehub.h"
#include "widgets/messagedlg.h"

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {
// Larger answers are not logged whole: a page is no place for megabytes of log.
constexpr int kLoggedBodyBytes = 1024;

// Quotes text as a JavaScript double-quoted literal, escaping quotes, backslashes, CR, LF, U+2028,
// U+2029 and other control characters, so the text cannot end the literal early; example: a"b
// becomes "a\"b".
QString jsString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}
} // namespace

QtInstall::QtInstall(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
}

QtInstall::~QtInstall() = default;

// The page scripts live in the static core library; the linker drops them
// unless something asks for them at run time.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
}

QString QtInstall::scriptResource(const QString &name)
{
    // The function-local static runs initWebResources() once, before the first file is opened; C++
    // makes that first run thread-safe, and later calls skip it.
    static const bool ready = (initWebResources(), true);
    Q_UNUSED(ready);
    QFile file(name);
    // A missing resource yields an empty string, and callers splice that empty text in where the
    // script would go.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "page script missing:" << name;
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QString QtInstall::jqueryScript()
{
    // Read on first use and kept for the program's life; an empty result from a failed read is
    // kept too.
    static const QString text = scriptResource(QStringLiteral(":/Resources/jquery.js"));
    return text;
}

void QtInstall::attach(QWebEngineView *view, bool openLinksHere)
{
    // Each call rebinds the bridge to the given view. The channel and PageBridge are made on the
    // first call and reused for any later view.
    m_openLinksHere = openLinksHere;
    m_view = view;
    if (!m_channel) {
        m_channel = new QWebChannel(this);
        m_pageBridge = new PageBridge(this);
        m_channel->registerObject(windowObjectName(), m_pageBridge);
    }
    // The market's own scripts call the bridge too, so it lives in the
    // page's world; every call is checked against the page's origin.
    view->page()->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    // UniqueConnection keeps a second attach() to the same view from running the injection twice
    // per load.
    connect(view, &QWebEngineView::loadFinished, this, &QtInstall::finishLoading, Qt::UniqueConnection);
}

bool QtInstall::pageIsMarket() const
{
    // False when no view was attached or the QPointer was cleared by the view's destruction.
    return m_view && isMarketOrigin(m_view->page()->url());
}

QString QtInstall::windowObjectName() const
{
    return QStringLiteral("QtInstall");
}

QString QtInstall::pageScriptName() const
{
    return QStringLiteral(":/Resources/install.js");
}

void QtInstall::finishLoading(bool)
{
    injectScripts();
}

void QtInstall::injectScripts()
{
    if (!m_view)
        return;
    const QUrl url = m_view->page()->url();
    if (!isMarketOrigin(url)) {
        qDebug() << "page of another origin, no bridge:" << url.toString(QUrl::RemoveQuery);
        return;
    }
    bool disable = false;
    // The first market page that finishes loading becomes the home URL. disable.js runs there and
    // on every later load of exactly that URL.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        m_homeUrl = url;
        disable = true;
    } else {
        disable = url == m_homeUrl;
    }
    // The channel script is a function-local static, so one read serves every bridge. The page
    // script and disable.js are read again on each load; the page script follows the virtual
    // pageScriptName().
    static const QString channelScript = scriptResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString pageScript = scriptResource(pageScriptName());
    const QString disableScript = disable ? scriptResource(QStringLiteral(":/Resources/disable.js")) : QString();
    // Everything runs inside one function so the page cannot replace jQuery
    // or the channel code our handlers use; jQuery gives the page's own "$"
    // back at once.
    const QString name = windowObjectName();
    QString script;
    script += QLatin1String("(function(){\n");
    script += jqueryScript();
    // noConflict(true) gives window.$ and window.jQuery back to whatever the page had and keeps
    // this copy only in $lj.
    script += QLatin1String("\n;var $lj = (typeof jQuery !== 'undefined') ? jQuery.noConflict(true) : null;\n");
    script += channelScript;
    // Without jQuery or the engine's transport object, the wrapper returns and nothing is
    // registered.
    script += QLatin1String("\n;if (!$lj || typeof qt === 'undefined' || !qt.webChannelTransport) return;\n");
    // The three-argument arg() substitutes in one pass, so a % sign inside the page script is left
    // alone. %1 is the quoted object name, used as the window property and as the data attribute's
    // value; example: window["QtInstall"] for this class. %2 receives $ and the bridge, %3 only $.
    script += QStringLiteral("new QWebChannel(qt.webChannelTransport, function(channel) {\n"
                             "  window[%1] = channel.objects[%1];\n"
                             "  (function($, bridge){\n%2\n})($lj, channel.objects[%1]);\n"
                             "  (function($){\n%3\n})($lj);\n"
                             "  document.documentElement.setAttribute('data-lumbra-bridge', %1);\n"
                             "});\n")
                  .arg(jsString(name), pageScript, disableScript);
    script += QLatin1String("})();\n");
    m_view->page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

void QtInstall::install(QString href)
{
    // clicked is emitted for every call, whether or not it ends in an install.
    emit clicked();
    // A link that is not an install link is resolved by marketLinkTarget() against
    // marketUrl(QString()). It loads in this view only when a view exists and mayOpenInBrowser()
    // accepts the target.
    if (!isInstallLink(href)) {
        const QUrl target = marketLinkTarget(href, marketUrl(QString()));
        if (m_view && mayOpenInBrowser(target))
            m_view->load(target);
        else
            qWarning() << "link not opened:" << href.left(200);
        return;
    }
    const InstallLink link = parseInstallLink(href);
    WebBridgeHub &hub = WebBridgeHub::instance();
    // The hub's set is shared by all bridges, so another click on the same game from any view is
    // dropped until its name is released.
    if (!hub.claimGame(link.name)) {
        qDebug() << "game already on its way:" << link.name;
        return;
    }
    // The job is parented to this bridge. ready hands the App to the hub's netInstall signal;
    // failed releases the name in the hub and then shows the message.
    auto *job = new InstallData(link.name, link.iconUrl, link.apkUrl, this);
    connect(job, &InstallData::ready, &hub, &WebBridgeHub::netInstall);
    connect(job, &InstallData::failed, &hub, &WebBridgeHub::releaseGame);
    connect(job, &InstallData::failed, this, [this](const QString &, const QString &message) {
        showInstallFailure(message);
    });
    job->start(m_manager);
}

void QtInstall::showInstallFailure(const QString &message)
{
    emit installFailed(message);
    // The dialog is parented to the view's top-level window when a view exists. WA_DeleteOnClose
    // frees it once the user closes it.
    auto *dlg = new MessageDlg(m_view ? m_view->window() : nullptr);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setCaption(QStringLiteral("无法安装游戏"));
    dlg->setMessage(message);
    dlg->hideCancelButton();
    dlg->show();
}

void QtInstall::readData(QNetworkReply *reply)
{
    if (!reply)
        return;
    // At most kLoggedBodyBytes are read, so a longer answer is logged cut at that size and the
    // rest stays in the reply.
    const QByteArray body = reply->read(kLoggedBodyBytes);
    qDebug().noquote() << QString::fromUtf8(body);
}

void QtInstall::open(QString) {}
void QtInstall::openIE(QString) {}
