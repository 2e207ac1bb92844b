#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class QtInstall;

// What a page's scripts see as "MiniWeb" or "QtInstall": only the three calls
// a page may make, each refused unless the page now shown is the market's.
// The bridge's other slots stay out of the page's reach.
class PageBridge : public QObject
{
    Q_OBJECT
public:
    explicit PageBridge(QtInstall *bridge);

public slots:
    void install(const QString &href);
    void open(const QString &href);
    void openIE(const QString &href);

private:
    bool allowed(const char *call, const QString &href) const;
    QPointer<QtInstall> m_bridge;
};
