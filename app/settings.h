#pragma once
// The user's options, kept in the per-user settings store of "qmx"/"lumbra",
// and the steps that apply them outside the program (autostart, the APK
// association); whoever applies the others listens to saved().
#include <QSettings>
#include <QString>

class Settings : public QSettings
{
    Q_OBJECT
public:
    // Loaded on first use; lives until the process ends. Main thread only.
    static Settings *instance();

    bool p2p = false;
    bool related = true;
    bool showTop = false;
    bool oneKey = true;
    bool installApk = true;
    bool systemRun = true;
    bool showIcon = false;
    bool unInstallOver = false;
    bool showUpdateNumber = false;
    bool suspendSupperd = true;
    bool minExit = true;
    QString hotKey = QStringLiteral("Ctrl+Shift+V");
    QString updateTime;
    QString updateVersion;
    bool update_check = true;
    bool recommend = true;
    // Not stored: the daily update reminder lasts until the program exits.
    bool updateTipDay = false;
    // Not stored: the user switched these in the settings dialog during this run.
    // Until then a program that was not installed (a build tree) leaves the
    // session's autostart and the APK association alone.
    bool systemRunChosen = false;
    bool relatedChosen = false;

    // Runs saveChangeDo() once, 1000 ms from now; every call schedules its own run.
    void saveChange();

signals:
    // Every option has been written and applied here; listeners apply the
    // rest (the hotkey, the phone's install location).
    void saved();

signals:
    // saveChange() has scheduled a run of saveChangeDo().
    void saveScheduled();

public slots:
    // Writes every option and applies them at once.
    void saveChangeDo();
    // Applies the APK association alone from the `related` field. (The field
    // keeps the option's name, so the slot cannot.)
    void applyRelated();

private:
    Settings();
    void load();
    void write();
};
