#pragma once
// Where every market page's bridge meets the rest of the program: the games
// whose install is being prepared, and the requests that only the main window
// can carry out. The window connects to these signals; the bridges never
// reach up to it.
#include "apps/app.h"

#include <QObject>
#include <QSet>
#include <QString>

class WebBridgeHub : public QObject
{
    Q_OBJECT
public:
    static WebBridgeHub &instance();

    // False when the game is already on its way (a second click is ignored).
    bool claimGame(const QString &name);
    // The game may be requested again (its attempt failed or its row left the queue).
    void releaseGame(const QString &name);
    bool gameInProgress(const QString &name) const;

signals:
    // A game's APK address and icon are known: it goes to the install queue.
    void netInstall(App app);
    // A link of a view that does not open links itself: show it in the game page.
    void openInGamePage(QString url);
    // The window drops and regains its stay-on-top state around the system browser.
    void cancelTopRequested();
    void showTopRequested();

private:
    WebBridgeHub() = default;
    QSet<QString> m_inProgress;
};
