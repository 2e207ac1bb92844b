#pragma once
// Takes over what the program hands to the desktop for opening under one URL
// scheme, for as long as it lives, and records the URLs instead.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace lumbra::test {

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(const QString &scheme)
        : m_scheme(scheme)
    {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }

private:
    QString m_scheme;
};

} // namespace lumbra::test
