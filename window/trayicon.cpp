/*
 * Builds the tray menu at construction and makes the icon on the first show() that finds a system
 * tray, retrying every 500 ms until one appears. The icon's activations go to the window's
 * iconActivated slot.
 */
#include "window/trayicon.h"

#include "window/mainwindow.h"

#include <QIcon>
#include <QMenu>
#include <QTimer>

namespace {
const char *const kTrayTip = "Zolvex安卓手机助手 V1.0";
}

TrayIcon::TrayIcon(MainWindow *window)
    : QObject(window)
    , m_window(window)
{
    // No parent widget: the menu lives apart from the (possibly hidden) window.
    // Its texts keep the window's translation context.
    m_menu = new QMenu;
    m_menu->addAction(MainWindow::tr("menuMinSize"), window, &QWidget::hide);
    m_menu->addAction(MainWindow::tr("menuOpen"), window, &MainWindow::showWindow);
    m_menu->addSeparator();
    m_menu->addAction(MainWindow::tr("menuExit"), window, &MainWindow::quitUnlessTasksWait);
}

TrayIcon::~TrayIcon()
{
    hide();
    // The menu has no parent, so it is deleted here; the icon is a child of this object and is
    // deleted with it.
    delete m_menu;
}

void TrayIcon::show()
{
    // The icon is made only once, so a repeated show() neither adds a second icon nor shows the
    // balloon again.
    if (m_tray)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QTimer::singleShot(500, this, &TrayIcon::show);
        return;
    }
    const QString tip = QString::fromUtf8(kTrayTip);
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/Resources/icon.ico")), this);
    m_tray->setToolTip(tip);
    m_tray->setContextMenu(m_menu);
    m_tray->setVisible(true);
    m_tray->showMessage(tip, tip, QSystemTrayIcon::Information, 1000);
    connect(m_tray, &QSystemTrayIcon::activated, m_window, &MainWindow::iconActivated);
}

void TrayIcon::hide()
{
    if (m_tray)
        m_tray->hide();
}
