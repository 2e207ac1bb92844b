/*
 * Recognises installable files purely by name suffix; isInstallFile accepts the plain APK suffix
 * or defers to isSplitSet for the archive ones, so both lists must stay in step with suffixes().
 */
#include "app/installfiles.h"

namespace InstallFiles {

QStringList suffixes()
{
    return {QStringLiteral("apk"), QStringLiteral("xapk"), QStringLiteral("apks"), QStringLiteral("apkm")};
}

bool isInstallFile(const QString &name, Qt::CaseSensitivity cs)
{
    return name.endsWith(QLatin1String(".apk"), cs) || isSplitSet(name, cs);
}

bool isSplitSet(const QString &name, Qt::CaseSensitivity cs)
{
    for (const QLatin1String suffix : {QLatin1String(".xapk"), QLatin1String(".apks"), QLatin1String(".apkm")}) {
        if (name.endsWith(suffix, cs))
            return true;
    }
    return false;
}

} // namespace InstallFiles
