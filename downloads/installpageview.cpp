#include "downloads/installpageview.h"

#include "downloads/webwidget.h"

#include <QVBoxLayout>
#include <QWebEngineView>

InstallPageView::InstallPageView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("webView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void InstallPageView::setUrl(const QUrl &url)
{
    m_url = url;
    if (m_view)
        m_view->load(url);
}

void InstallPageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_view && m_url.isValid()) {
        // Install links of the page queue their game; other links open in
        // the main window's game page.
        m_view = WebWidget::createBridgedView(this, false);
        layout()->addWidget(m_view);
        m_view->load(m_url);
    }
}
