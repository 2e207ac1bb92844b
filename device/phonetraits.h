#pragma once
#include <QString>
#include <QStringList>

struct PhoneHandle;

// What an install needs to know of the phone it goes to: which configuration
// splits fit it, whether it streams installs, where its shared storage is.
struct PhoneTraits
{
    // ro.product.cpu.abilist, best first; ro.product.cpu.abi alone on old phones.
    QStringList abis;
    // Screen density in dpi; 0 when the phone did not say.
    int density = 0;
    // The phone's locale as BCP 47 ("zh-CN"), best first.
    QStringList locales;
    // ro.build.version.sdk.
    int sdk = 0;
    // Whether the phone has "cmd package" (streamed installs through exec:).
    bool hasCmd = false;
    // The phone's shared storage as it reports it ("/storage/emulated/0"), without a trailing slash.
    QString externalStorage;

    // Asks the phone; on failure returns empty traits and sets *error to a
    // reason the user can read. Blocking: call it from a worker.
    static PhoneTraits read(const PhoneHandle &phone, QString *error);
    // What read() makes of the phone's answers: the output of
    // "getprop; echo EXTERNAL_STORAGE=$EXTERNAL_STORAGE" and the device's
    // feature list as the adb server gives it ("shell_v2,cmd,...").
    static PhoneTraits parse(const QString &properties, const QString &features);
};
