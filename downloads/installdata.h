#pragma once
#include "apps/app.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// One install request taken from a page's link: fetches the game's icon and
// follows the download address's redirects to the APK itself. Deletes itself
// once it has handed the game on or given up.
class InstallData : public QObject
{
    Q_OBJECT
public:
    // Redirects followed at most before the address counts as never resolving.
    static constexpr int kMaxRedirects = 10;
    // Each request's time limit; a server that never answers frees the game.
    static int requestTimeoutMs();
    static void setRequestTimeoutMs(int ms);
    // An icon is a small picture; a larger answer is no icon.
    static constexpr qint64 kMaxIconBytes = 1 << 20;

    // Why a game did not reach the queue, as the user is told.
    enum class Failure { BadLink, Unreachable, Icon, Address };
    // One Chinese sentence: what failed and what to do.
    static QString failureMessage(const QString &name, Failure failure);

    InstallData(const QString &name, const QString &iconUrl, const QString &apkUrl, QObject *parent = nullptr);
    // A job ended with its view (never finished) frees its game.
    ~InstallData() override;

    void start(QNetworkAccessManager *manager);
    const App &app() const { return m_app; }

signals:
    // Icon and APK address are both known.
    void ready(App app);
    // The attempt ended without both; the game's name may be requested again.
    // message says the user what failed and what to do.
    void failed(QString name, QString message);

public slots:
    void genIcon();
    void genApk();

private:
    void requestApk(const QUrl &url);
    void check();
    void giveUp(const QString &why, Failure failure = Failure::Address);
    // A request that got no answer at all: the market is out of reach.
    void noteError(QNetworkReply::NetworkError error);

    QString m_iconUrl;
    QString m_apkUrl;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_iconReply;
    QPointer<QNetworkReply> m_apkReply;
    App m_app;
    int m_redirects = 0;
    bool m_iconDone = false;
    bool m_finished = false;
    bool m_unreachable = false;
};
