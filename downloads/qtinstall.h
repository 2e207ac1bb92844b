#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class PageBridge;
class QNetworkAccessManager;
class QNetworkReply;
class QWebChannel;
#include <QWebEngineView>

// The bridge between a web view's market pages and the program: after every
// load of a market page it injects jQuery and the page script that turns
// install links into calls of install(). Pages of any other origin get
// neither the scripts nor the bridge.
class QtInstall : public QObject
{
    Q_OBJECT
public:
    explicit QtInstall(QObject *parent = nullptr);
    ~QtInstall() override;

    void attach(QWebEngineView *view, bool openLinksHere);
    QWebEngineView *view() const { return m_view; }
    QUrl homeUrl() const { return m_homeUrl; }
    bool openLinksHere() const { return m_openLinksHere; }
    // True while the view shows a page of the market's scheme, host and port.
    bool pageIsMarket() const;

    // The script texts, read once from the resources.
    static QString jqueryScript();
    static QString scriptResource(const QString &name);

signals:
    void clicked();
    // A game of an install link did not reach the queue; message says why.
    void installFailed(QString message);

public slots:
    virtual void install(QString href);
    virtual void finishLoading(bool ok);
    void readData(QNetworkReply *reply);
    // Only the page views' bridge opens links; the plain bridge ignores them.
    virtual void open(QString href);
    virtual void openIE(QString href);

protected:
    virtual QString windowObjectName() const;
    virtual QString pageScriptName() const;
    // Evaluates jQuery, the bridge object and the page script in the view's
    // page; disable.js as well on the home page.
    void injectScripts();

    QPointer<QWebEngineView> m_view;
    QNetworkAccessManager *m_manager = nullptr;
    bool m_loadedOnce = false;
    QUrl m_homeUrl;
    bool m_openLinksHere = false;

private:
    // Tells the user why a click on "安装" led nowhere.
    void showInstallFailure(const QString &message);

    QWebChannel *m_channel = nullptr;
    PageBridge *m_pageBridge = nullptr;
};
