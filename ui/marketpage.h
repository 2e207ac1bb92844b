#pragma once
#include <QUrl>
#include <QWidget>

class QWebEngineView;

// A tab that shows one market page. The browser is created on the first
// load, so a window whose pages are never loaded never starts it.
class MarketPage : public QWidget
{
    Q_OBJECT
public:
    explicit MarketPage(QWidget *parent = nullptr);

    void load(const QUrl &url);
    QUrl requestedUrl() const { return m_url; }
    QWebEngineView *view() const { return m_view; }

signals:
    void loadRequested(QUrl url);

private:
    QWebEngineView *m_view = nullptr;
    QUrl m_url;
};
