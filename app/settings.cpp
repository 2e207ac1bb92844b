/*
 * Holds the user's options as plain fields, loaded from the settings store once, when instance()
 * first builds the object. saveChange() waits a second, then saveChangeDo() writes every stored
 * field, applies autostart and the APK association through the platform helpers, saves the
 * download settings and finally emits saved(). The ...Chosen flags, set by the dialog during a
 * run, decide whether a program that was not installed may touch autostart or take the
 * association.
 */
#include "app/settings.h"

#include "app/downloadsettings.h"
#include "app/installedprogram.h"
#include "app/paths.h"
#include "platform/apkassociation.h"
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QTimer>

Settings::Settings()
{
    load();
}

Settings *Settings::instance()
{
    static Settings *settings = new Settings;
    return settings;
}

void Settings::load()
{
    // Each fallback equals the field's initializer, so a missing key leaves the same value a fresh
    // object has; updateTime and updateVersion fall back to an empty string.
    auto flag = [this](const char *key, bool fallback) { return value(QLatin1String(key), fallback).toBool(); };
    p2p = flag("p2p", false);
    related = flag("related", true);
    showTop = flag("showTop", false);
    oneKey = flag("oneKey", true);
    installApk = flag("installApk", true);
    systemRun = flag("systemRun", true);
    showIcon = flag("showIcon", false);
    unInstallOver = flag("unInstallOver", false);
    showUpdateNumber = flag("showUpdateNumber", false);
    suspendSupperd = flag("suspendSupperd", true);
    minExit = flag("minExit", true);
    hotKey = value(QStringLiteral("hotKey"), QStringLiteral("Ctrl+Shift+V")).toString();
    updateTime = value(QStringLiteral("updateTime")).toString();
    updateVersion = value(QStringLiteral("updateVersion")).toString();
    update_check = flag("update_check", true);
    recommend = flag("recommend", true);
}

void Settings::write()
{
    // updateTipDay and the two ...Chosen flags are never written, so they start from their
    // initializers on every run.
    setValue(QStringLiteral("p2p"), p2p);
    setValue(QStringLiteral("related"), related);
    setValue(QStringLiteral("showTop"), showTop);
    setValue(QStringLiteral("oneKey"), oneKey);
    setValue(QStringLiteral("installApk"), installApk);
    setValue(QStringLiteral("systemRun"), systemRun);
    setValue(QStringLiteral("showIcon"), showIcon);
    setValue(QStringLiteral("unInstallOver"), unInstallOver);
    setValue(QStringLiteral("showUpdateNumber"), showUpdateNumber);
    setValue(QStringLiteral("suspendSupperd"), suspendSupperd);
    setValue(QStringLiteral("hotKey"), hotKey);
    setValue(QStringLiteral("updateTime"), updateTime);
    setValue(QStringLiteral("updateVersion"), updateVersion);
    setValue(QStringLiteral("update_check"), update_check);
    setValue(QStringLiteral("recommend"), recommend);
    setValue(QStringLiteral("minExit"), minExit);
    // sync() pushes the values to the store now instead of leaving them for a later flush.
    sync();
}

void Settings::saveChange()
{
    // Calls are not merged: three calls within a second give three full runs. The timer is bound
    // to this, so it cannot fire once the object is gone.
    QTimer::singleShot(1000, this, &Settings::saveChangeDo);
    emit saveScheduled();
}

void Settings::saveChangeDo()
{
    // The options are stored before anything is applied, so a failure to apply one does not lose
    // them.
    write();
    // Skipped only when both hold: not installed and not switched this run. Otherwise it runs even
    // when systemRun is false, which asks apply() to remove the entry.
    if (!isInstalledProgram() && !systemRunChosen)
        qDebug("autostart left as it is: the program is not installed and the option was not changed");
    else if (!Autostart::apply(systemRun, QCoreApplication::applicationFilePath()))
        qWarning("autostart entry %s could not be written", qPrintable(Autostart::entryPath()));
    // Giving the association back is always safe (only our own entries are
    // touched); taking it needs an installed program or the user's say.
    if (!related || isInstalledProgram() || relatedChosen)
        applyRelated();
    // saved() comes last, so its listeners run only after everything here has been written and
    // applied.
    DownloadSettings::instance()->save();
    emit saved();
}

void Settings::applyRelated()
{
    if (!ApkAssociation::apply(related, QCoreApplication::applicationFilePath(), *this))
        qWarning("APK association could not be %s", related ? "set" : "restored");
}
