#pragma once
class QString;

// What dialogs and views ask of the main window, which is built floors above
// them: they call through this interface and never include the window.

class WindowHost
{
public:
    virtual ~WindowHost();

    // The host for this run, or nullptr while no window exists (tests, the
    // command-line modes). Main thread only.
    static WindowHost *current();
    // The window registers itself when it is built and leaves when it goes.
    static void setCurrent(WindowHost *host);
    static void clearCurrent(WindowHost *host);

    // A stay-on-top window would cover a dialog: dropped while one is up...
    virtual void cancelTop() = 0;
    // ...and restored after.
    virtual void showTop() = 0;
    // Shows and raises the window, also from the tray.
    virtual void showWindow() = 0;
    // Opens the settings dialog.
    virtual void settings() = 0;
    // Brings a page to the front by its logical number: 0 phone, 2 news,
    // 3 game, 4 featured game, 5 install queue; other numbers do nothing.
    virtual void showPage(int n) = 0;
    // Shows the window on the installed-apps page.
    virtual void showInstalledApps() = 0;
    // Loads an address into the game page and shows it.
    virtual void openInGameView(const QString &url) = 0;
    // The status strip's "not connected" look.
    virtual void showNotConnectedStatus() = 0;
};
