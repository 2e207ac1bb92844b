#pragma once
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "downloads/miniweb.h"
class QProgressBar;
class QTimer;
class QToolButton;
class QWebEngineLoadingInfo;
class QWebEngineView;

// One market page inside the program: a web view with its page bridge, our
// own Chinese page when the market cannot be reached, a thin busy bar while
// a page loads slowly, a small bar with back, home and reload, and the
// mouse's back button and Alt+Left for going back. The browser starts with
// the first load, so a view that never loads never starts it.
class WebWidget : public QWidget
{
    Q_OBJECT
public:
    explicit WebWidget(QWidget *parent = nullptr, bool openLinksHere = true);
    ~WebWidget() override;

    void setUrl(const QUrl &url);
    void load(const QUrl &url) { setUrl(url); }
    // Back to the first page the view showed.
    void goHome();
    void goBack();
    // Asks again for the page shown, or for the one that failed.
    void reload();
    // Closes the view and drops its bridge.
    void closeView();

    QUrl requestedUrl() const { return m_url; }
    QWebEngineView *view() const { return m_view; }
    MiniWeb *bridge() const { return m_bridge; }
    bool showsErrorPage() const { return m_errorShown; }
    bool isBusy() const;
    QToolButton *backButton() const { return m_back; }
    QToolButton *homeButton() const { return m_home; }
    QToolButton *reloadButton() const { return m_reload; }

    // A bare view on the market profile with a bridge attached, for places
    // that lay out the view themselves (the phone page's hot games).
    static QWebEngineView *createBridgedView(QWidget *parent, bool openLinksHere);

    // The error page for a failed address, with its reason; plain text only.
    static QString errorPageHtml(const QUrl &failed, const QString &reason);

signals:
    void loadRequested(QUrl url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ensureView();
    void watchViewInput();
    void loadingChanged(const QWebEngineLoadingInfo &info);
    QWidget *buildNavigationBar();
    void updateNavigation();
    bool showsHome() const;

    bool m_openLinksHere;
    QWebEngineView *m_view = nullptr;
    QPointer<MiniWeb> m_bridge;
    QProgressBar *m_busy = nullptr;
    QTimer *m_busyDelay = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_home = nullptr;
    QToolButton *m_reload = nullptr;
    QUrl m_url;
    QUrl m_homeUrl;
    QUrl m_failedUrl;
    bool m_errorShown = false;
};
