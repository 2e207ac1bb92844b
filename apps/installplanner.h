#pragma once
#include "device/installplan.h"
#include "device/phonetraits.h"

#include <QString>

// Turns a file the user chose (an APK, or a split set packed as .xapk, .apks
// or .apkm) into what one phone needs of it.
class InstallPlanner
{
public:
    // The plan for file on a phone with traits; an empty plan (no parts) and
    // *reason, in words the user can read, when the file cannot go to it.
    static InstallPlan plan(const QString &file, const PhoneTraits &traits, QString *reason);
};
