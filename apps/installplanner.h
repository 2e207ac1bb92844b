#pragma once
#include "device/installplan.h"
#include "device/phonetraits.h"

#include <QString>

class ApkSet;

// Turns a file the user chose (an APK, or a split set packed as .xapk, .apks
// or .apkm) into what one phone needs of it.
class InstallPlanner
{
public:
    // The plan for file on a phone with traits; an empty plan (no parts) and
    // *reason, in words the user can read, when the file cannot go to it.
    static InstallPlan plan(const QString &file, const PhoneTraits &traits, QString *reason);

    // What of set the phone needs: the base, the processor split of the first
    // of its processors the set has, the density split nearest its screen, the
    // language splits of its locales, and every expansion file. Refused (no
    // parts, *reason) when the set has no base or no processor split fits.
    static InstallPlan choose(const ApkSet &set, const PhoneTraits &traits, QString *reason);

    // The dpi of a density bucket ("xxhdpi" 480); 0 for an unknown name.
    static int bucketDpi(const QString &bucket);
};
