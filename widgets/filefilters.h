#pragma once
// Name filters of the file dialogs, in the user's language.
#include <QString>

inline QString apkFileFilter()
{
    return QStringLiteral("安卓安装包 (*.apk *.xapk *.apks *.apkm)");
}
