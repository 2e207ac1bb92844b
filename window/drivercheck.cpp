#include "window/drivercheck.h"

#include "device/downloaddriver.h"
#include "device/phone.h"
#include "device/phoneinstalldriver1form.h"
#include "device/phoneunconnectform.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QDebug>

DriverCheck::DriverCheck(MainWindow *window)
    : QObject(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("driverCheck"));
    m_recheck.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, [this] {
        if (!Phone::instance().isConnected())
            run();
    });
    connect(&m_thread, &QThread::finished, this, &DriverCheck::finished);
    connect(&m_thread, &CheckDriverThread::accessChecked, this, &DriverCheck::accessChecked);
    connect(&m_thread, &CheckDriverThread::downloadDriver, window, &MainWindow::downloadDriver);
    connect(&m_watcher, &UsbWatcher::changed, this, &DriverCheck::devicesChanged);
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this,
            [this](PhoneStatus) {
                if (Phone::instance().isConnected()) {
                    m_problem = PhoneAccessProblem();
                    m_recheck.stop();
                } else {
                    // A phone that went away may come back in a state the
                    // tracking does not report (unauthorized, no permissions).
                    run();
                }
            },
            Qt::QueuedConnection);
    m_watcher.start();
}

DriverCheck *DriverCheck::attach(MainWindow *window)
{
    if (DriverCheck *existing = of(window))
        return existing;
    auto *check = new DriverCheck(window);
    MainWindowHooks::instance().startDriverCheck = [](QWidget *w, std::function<void()> done) {
        if (DriverCheck *c = of(qobject_cast<MainWindow *>(w)))
            c->run(std::move(done));
        else if (done)
            done();
    };
    // A phone the adb server lists but cannot use gives no state change, so
    // look once after start-up whatever the tracking reports.
    QTimer::singleShot(3000, check, [check] {
        if (!Phone::instance().isConnected())
            check->run();
    });
    return check;
}

DriverCheck *DriverCheck::of(MainWindow *window)
{
    return window ? window->findChild<DriverCheck *>(QStringLiteral("driverCheck"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void DriverCheck::run(std::function<void()> done)
{
    if (done)
        m_done << std::move(done);
    if (m_thread.isRunning())
        m_again = true; // what changed meanwhile may come too late for this run
    else
        m_thread.startCheck();
}

void DriverCheck::finished()
{
    // finished() comes a moment before the thread has quite ended.
    m_thread.wait(1000);
    if (std::exchange(m_again, false) && !Phone::instance().isConnected()) {
        m_thread.startCheck();
        return;
    }
    const QList<std::function<void()>> waiting = std::exchange(m_done, {});
    for (const auto &done : waiting)
        done();
    // A phone on the bus that is not usable yet: look again until it is (its
    // state on the server changes without any report of the tracking).
    if ((m_problem.kind != PhoneAccessProblem::None || m_problem.phoneOnBus) && !Phone::instance().isConnected())
        m_recheck.start();
}

void DriverCheck::accessChecked(const PhoneAccessProblem &problem)
{
    const PhoneAccessProblem next = Phone::instance().isConnected() ? PhoneAccessProblem() : problem;
    const bool same = next == m_problem && next.phoneOnBus == m_problem.phoneOnBus;
    m_recheck.setInterval(same && m_recheck.interval() > 0 ? qMin(m_recheck.interval() * 2, recheckMaxMs)
                                                           : recheckBaseMs);
    m_problem = next;
    if (!m_window)
        return;
    // Every not-connected panel of the window (the phone tab's and the app
    // manager's) tells the same reason.
    const QList<PhoneUnconnectForm *> panels = m_window->findChildren<PhoneUnconnectForm *>();
    for (PhoneUnconnectForm *panel : panels)
        panel->showAccessProblem(m_problem);
    // The server sees the phone now: no driver helps, and the wizard's modal
    // first step would only stand in front of the help that does.
    if (!m_problem.driverMayHelp()) {
        if (DownloadDriver *download = m_window->driverDownload()) {
            if (PhoneInstallDriver1Form *step = download->form1())
                step->cancelDlg();
        }
    }
}

void DriverCheck::devicesChanged()
{
    if (Phone::instance().isConnected() || !m_window)
        return;
    qDebug() << "USB devices changed, checking for a phone";
    m_window->checkDevice();
    // The window skips its check while a driver download is open; why the
    // phone is kept away is worth telling even then.
    run();
}
