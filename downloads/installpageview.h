#pragma once
// The market page of the empty install queue, with the page bridge; it is
// loaded only when first shown.
#include <QUrl>
#include <QWidget>

class QWebEngineView;

class InstallPageView : public QWidget
{
    Q_OBJECT
public:
    explicit InstallPageView(QWidget *parent = nullptr);

    // Remembered; loaded when the view is first shown, so a queue that never
    // shows its empty page never starts the browser engine.
    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }
    QWebEngineView *view() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QUrl m_url;
    QWebEngineView *m_view = nullptr;
};
