/*
 * Fills three window hooks: the global shortcut for the hotkey, the self-update check, and the
 * settings dialog. Both update paths hide the window once an installer starts. The dialog is wired
 * to the window only when its parent is a MainWindow.
 */
#include "window/prefswiring.h"

#include "platform/globalshortcut.h"
#include "prefs/settingsdlg.h"
#include "prefs/updateapplication.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

void installPreferenceHooks()
{
    MainWindowHooks &hooks = MainWindowHooks::instance();
    hooks.createShortcut = [](const QKeySequence &sequence, QWidget *parent) -> QObject * {
        return new GlobalShortcut(sequence, parent);
    };
    hooks.startUpdateCheck = [](QWidget *window) {
        // Owned by the window through its parent, so it is not deleted here.
        auto *update = new UpdateApplication(window);
        // The installer replaces the running program and stops it; until then
        // the window steps aside (the tray icon stays).
        QObject::connect(update, &UpdateApplication::installerStarted, window, &QWidget::hide);
        update->start();
    };
    hooks.createSettingsDialog = [](QWidget *window) -> QWidget * {
        auto *dlg = new SettingsDlg(window);
        if (auto *main = qobject_cast<MainWindow *>(window)) {
            QObject::connect(dlg, &SettingsDlg::hotKeyChanged, main, &MainWindow::registHotKey);
            QObject::connect(dlg, &SettingsDlg::closed, main, &MainWindow::showTop);
            QObject::connect(dlg->updateApplication(), &UpdateApplication::installerStarted, main, &QWidget::hide);
        }
        return dlg;
    };
}
