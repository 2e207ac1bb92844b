#pragma once
#include <QString>

// What aapt's "d badging" summary says about an APK. Values are read whole
// from their quotes (labels and version names may hold blanks), with aapt's
// backslash escapes undone.
struct ApkBadging
{
    QString packageName;
    QString versionName;
    QString versionCode;
    // The Chinese label when the APK has one (zh-CN, then zh), else the default.
    QString label;
    QString icon;

    // False when the output is empty, reports an error, or names no package.
    bool valid = false;

    static ApkBadging parse(const QString &output);
    // The value of key='...' in line (the first one), or a null string.
    static QString quotedValue(const QString &line, const QString &key);
};
