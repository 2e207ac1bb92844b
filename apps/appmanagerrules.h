#pragma once
// The app manager's decisions, kept apart from its widgets so that they can be
// checked without a window: paging, cell labels, the market's update and
// recommendation answers, the filter, and the phone's answers for an export.
#include "apps/app.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace AppManagerRules {

constexpr int pageRows = 4;
constexpr int pageColumns = 5;
constexpr int pageSize = pageRows * pageColumns;
// Recommended games asked for and shown (start 0, end 20).
constexpr int recommendationLimit = 20;
// Answers of the market read at most this far; longer ones are dropped.
constexpr qint64 answerLimit = 4 * 1024 * 1024;
constexpr qint64 iconLimit = 1024 * 1024;
// Each market request gives up after this long.
constexpr int requestTimeoutMs = 15000;

// Pages needed for count apps; none for none.
int pageCount(int count);
// The page and the cell (row, column) of the index-th app.
int pageOf(int index);
int rowOf(int index);
int columnOf(int index);

// The name under an icon: the first 14 characters, never half of a
// character that needs two UTF-16 units.
QString cellLabel(const QString &appName);

// One app with a newer version in the market.
struct UpdateOffer
{
    QString slug;
    QString downloadUrl;  // "?marketChannel=pc-1" appended once
    QString versionName;
};
// The versions answer: the objects whose "upgrade" is true and whose download
// address is http or https. ok is false when the body is not a JSON array.
QList<UpdateOffer> parseUpdateAnswer(const QByteArray &body, bool *ok = nullptr);

// What the update notice stands for: one "package version" per offered
// update, so a newer version of an app counts as a new update.
QSet<QString> updateNoticeKeys(const QList<UpdateOffer> &offers);
// Whether the update notice has something to tell: an update that the
// notice did not list the last time it was shown. Fewer updates (one was
// installed or its app removed) are no news.
bool updatesAreNews(const QSet<QString> &lastShown, const QSet<QString> &now);

// The update check's body: one {"id", "slug", "version"} per app.
struct VersionQuery
{
    QString key;
    QString packageName;
    int versionCode = 0;
};
QByteArray updateRequestBody(const QList<VersionQuery> &apps);

// One recommended game of the market.
struct Recommendation
{
    App app;
    QString description;
    QString iconUrl;
};
// At most limit games from the "recommendations" answer; games without a
// usable download address are left out.
QList<Recommendation> parseRecommendations(const QByteArray &body, int limit = recommendationLimit);

// Whether an app is shown for the filter text: its label or its package name
// contains the text, letter case ignored; an empty filter shows every app.
bool matchesFilter(const QString &appName, const QString &packageName, const QString &filter);

// The APK path from "pm path <package>": the first "package:" line naming an
// absolute path; empty when there is none.
QString apkPathFromPmPath(const QString &output);
// Every APK of an app from "pm path <package>": the first path, then the
// other "package:" lines in the same folder (the splits of an app installed
// in several parts), in the order listed.
QStringList apkPathsFromPmPath(const QString &output);
// Where an APK of an installed app goes in an exported ".apks": "base.apk"
// in "splits/base-master.apk", "split_config.arm64_v8a.apk" in
// "splits/base-arm64_v8a.apk", "split_levels.apk" in "splits/levels-master.apk".
QString bundleEntryName(const QString &phoneFileName);
// The byte count from "ls -l <file>" (toybox or busybox layout); -1 when unknown.
qint64 sizeFromLsLine(const QString &output);
// The file name an exported APK (or, with suffix ".apks", a split set) is saved under.
QString exportFileName(const QString &packageName, const QString &versionName,
                       const QString &suffix = QStringLiteral(".apk"));

} // namespace AppManagerRules
