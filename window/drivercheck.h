#pragma once
#include "device/checkdriverthread.h"
#include "device/phoneaccessproblem.h"
#include "platform/usbwatcher.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class MainWindow;

// Ties the USB device scan to the window: runs the scan for the window's
// driver check, passes a found device to the window, shows why a phone is not
// usable on the connection screen, and checks again when USB devices come or
// go and, while a phone is kept away, every few seconds until it is usable.
class DriverCheck : public QObject
{
    Q_OBJECT
public:
    // Creates the checker as a child of the window and sets the window's
    // startDriverCheck hook.
    static DriverCheck *attach(MainWindow *window);
    static DriverCheck *of(MainWindow *window);

    CheckDriverThread &thread() { return m_thread; }
    UsbWatcher &watcher() { return m_watcher; }
    // The pause before looking again at a phone kept away; it doubles (up to
    // recheckMaxMs) while nothing changes, so a phone left unusable for hours
    // costs next to nothing.
    int recheckBaseMs = 3000;
    int recheckMaxMs = 30000;

    // One scan; done() is called when it has ended.
    void run(std::function<void()> done = {});
    // No scan runs and no look again is due.
    bool isIdle() const { return !m_thread.isRunning() && !m_recheck.isActive(); }

private:
    explicit DriverCheck(MainWindow *window);
    void finished();
    void accessChecked(const PhoneAccessProblem &problem);
    void devicesChanged();

    QPointer<MainWindow> m_window;
    CheckDriverThread m_thread;
    UsbWatcher m_watcher;
    QTimer m_recheck;
    QList<std::function<void()>> m_done;
    PhoneAccessProblem m_problem;
    // A check was asked for while one ran.
    bool m_again = false;
};
