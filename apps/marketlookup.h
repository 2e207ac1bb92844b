#pragma once
#include "apps/agentprotocol.h"
#include "apps/app.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWaitCondition>
#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;

// The market's word on the apps an agent listed: which are its games, with
// their descriptions. The requests run on the thread that owns the object;
// a conversation on another thread hands the list over (lookUp) and waits
// for the end (waitForEnd). Replies of an earlier round are dropped.
class MarketLookup : public QObject
{
    Q_OBJECT
public:
    // stopped: the owner's stop flag; a stopped lookup reports nothing more.
    explicit MarketLookup(const std::atomic<bool> &stopped, QObject *parent = nullptr);

    // A new round: replies still on their way stop counting now. Any thread.
    void newRound();
    // Forgets the apps of the conversation before. Any thread.
    void beginConversation();
    // The API level the versions are asked for.
    void setApiLevel(const QString &apiLevel);
    // Asks the market about listed (from any thread; the requests go out on
    // the owner's thread).
    void lookUp(const QList<AgentProtocol::ListedApp> &listed);
    // Whether lookUp() was called in this conversation.
    bool wasSent() const;
    // Waits until the lookup has ended, at most ms or until stopped.
    void waitForEnd(int ms);
    // Ends every waitForEnd() now (after the stop flag was set).
    void wake();
    // A forced refresh: games are described anew by the market.
    void clearDescriptions();

signals:
    void gotApp(QString key, int versionCode, App app, QString description);
    // Every listed app has been reported.
    void gotAllApps(bool lookedUp);
    // Internal: carries a lookUp() to the owner's thread.
    void versionsWanted(QByteArray body);

public slots:
    void slotGetAppInfo(QString id);
    void getAppIcon(QString url, QString key);

private slots:
    void askVersions(QByteArray body);
    void getApp(QNetworkReply *reply);
    void gotAppInfo(QNetworkReply *reply);
    void gotAppIcon(QNetworkReply *reply);

private:
    void finishLookup(int serial);
    bool isCurrent(QNetworkReply *reply) const;
    void report(const QString &key, const App &app, const QString &description);

    const std::atomic<bool> &m_stopped;

    // Guards everything below that both threads touch.
    mutable QMutex m_mutex;
    QWaitCondition m_lookupEnded;
    QMap<QString, App> m_apps;          // package -> record still waiting for the market
    QMap<QString, App> m_pending;       // game id -> record being described
    QHash<QString, int> m_listedCodes;  // package -> version code as listed
    QSet<QString> m_reported;           // packages reported in this conversation
    QHash<QString, QString> m_descriptions; // game id -> description, kept between conversations
    QHash<QNetworkReply *, QString> m_iconRequests;
    QString m_apiLevel;
    int m_serial = 0;                   // the round a network reply belongs to
    bool m_lookupSent = false;
    bool m_lookupEnded_ = false;

    QNetworkAccessManager *m_infoManager;
    QNetworkAccessManager *m_iconManager;
    QNetworkAccessManager *m_appManager;
};
