/*
 * A tab that creates its QWebEngineView on the first load and adds it to its margin-free layout.
 * Each load records the URL for requestedUrl(), emits loadRequested and then starts the view's
 * load.
 */
#include "ui/marketpage.h"

#include <QDebug>
#include <QVBoxLayout>
#include <QWebEngineView>

MarketPage::MarketPage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void MarketPage::load(const QUrl &url)
{
    if (!m_view) {
        m_view = new QWebEngineView(this);
        layout()->addWidget(m_view);
    }
    m_url = url;
    qDebug() << "load market page:" << url.toString();
    emit loadRequested(url);
    m_view->load(url);
}
