#pragma once
#include "apps/app.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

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

    InstallData(const QString &name, const QString &iconUrl, const QString &apkUrl, QObject *parent = nullptr);
    // A job ended with its view (never finished) frees its game.
    ~InstallData() override;

    void start(QNetworkAccessManager *manager);
    const App &app() const { return m_app; }

signals:
    // Icon and APK address are both known.
    void ready(App app);
    // The attempt ended without both; the game's name may be requested again.
    void failed(QString name);

public slots:
    void genIcon();
    void genApk();

private:
    void requestApk(const QUrl &url);
    void check();
    void giveUp(const QString &why);

    QString m_iconUrl;
    QString m_apkUrl;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_iconReply;
    QPointer<QNetworkReply> m_apkReply;
    App m_app;
    int m_redirects = 0;
    bool m_iconDone = false;
    bool m_finished = false;
};
