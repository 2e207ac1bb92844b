#pragma once
// Where the window reaches views and controllers that live in other parts of
// the program. Each hook is optional; an empty one means "not there (yet)".
// Set them before the window is built (the update check runs in its
// constructor).
#include <QString>
#include <functional>

class QKeySequence;
class QObject;
class QWidget;

struct MainWindowHooks
{
    // The install queue reports whether installs are under way (closing asks first).
    std::function<bool()> installQueueRunning;
    // The number of install tasks not finished yet (downloading, paused,
    // waiting for a phone or installing).
    std::function<int()> unfinishedInstalls;
    // Starts the program's own update check; the controller may use window as parent.
    std::function<void(QWidget *window)> startUpdateCheck;
    // Shows the recommendation pop-up.
    std::function<void(QWidget *window)> showRecommendation;
    // Creates the system-wide shortcut for the screenshot key; the object must
    // have an activated() signal and is owned by parent.
    std::function<QObject *(const QKeySequence &sequence, QWidget *parent)> createShortcut;
    // Starts the scan for a USB phone without driver; call done() when it ends.
    std::function<void(QWidget *window, std::function<void()> done)> startDriverCheck;

    // A phone report arrived after quitting began: the floating window is
    // shown on every other such report (show true) and dropped in between.
    std::function<void(bool show)> floatingWindowOnExit;
    // Refreshes the app manager's list after the install queue ran empty.
    std::function<void()> refreshAppList;
    // Builds the settings dialog once with the window; settings() shows it.
    std::function<QWidget *(QWidget *window)> createSettingsDialog;
    // Shows the settings dialog (modal) when none was built with the window.
    std::function<void(QWidget *window)> showSettings;
    // Ends the event loop; empty means QCoreApplication::exit(code).
    std::function<void(int code)> quitApplication;

    static MainWindowHooks &instance();
};
