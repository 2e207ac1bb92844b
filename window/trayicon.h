#pragma once
// The window's tray icon and its menu (minimise, open, quit). The icon comes
// once the desktop offers a tray; until then it is asked for again.
#include <QObject>
#include <QSystemTrayIcon>

class MainWindow;
class QMenu;

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // The menu is built at once; the icon with show().
    explicit TrayIcon(MainWindow *window);
    ~TrayIcon() override;

    // The icon, or nullptr until a tray was there to take it.
    QSystemTrayIcon *icon() const { return m_tray; }
    QMenu *menu() const { return m_menu; }

public slots:
    void show();
    void hide();

private:
    MainWindow *m_window;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
};
