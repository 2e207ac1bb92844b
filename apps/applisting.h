#pragma once
#include "apps/app.h"

#include <QList>
#include <QString>

// The phone's APK folders and the parsing of their busybox "ls -l" lines.
struct ListingSource
{
    QString shellText; // busybox arguments; globs stay outside any quotes
    QString logText;
    QString prefix;    // folder prefix removed from listed paths
    QString location;
    bool nestedNames;  // names hold "folder/file": "/" becomes "-" in fileName
};

namespace AppListing {

// The folders in scan order; the extra folder joins when it is set and is
// no placeholder of the form "<...>".
QList<ListingSource> sources(const QString &sdFolder);
// Drops terminal colour codes: reset codes, then stray escapes, then "[d;dm".
QString stripColourCodes(const QString &text);
// Fills app from one listing line; false for lines that are no file entry.
// packageName is left to the caller (it comes from the cache's index).
// Busybox lines have nine fields ("Dec 13 05:03" as the date); the phone's
// own toybox writes eight ("2024-12-13 05:03").
bool parseLine(const QString &line, const ListingSource &source, App &app);

// One APK the package manager names ("pm list packages -f").
struct PackagePath
{
    QString path;
    QString packageName;
};
// The lines "package:<path>=<package>"; the path may hold "=" itself (today's
// "/data/app/~~...==/<package>-...==/base.apk"), the package name never does.
// Lines that are no such entry are dropped.
QList<PackagePath> packagePaths(const QString &output);
// The listing source for an APK path the package manager named: its top two
// folders are the prefix, the rest the name; location by the folder.
ListingSource sourceForPath(const QString &path);
// "ls -l" shell texts for the paths, each short enough for one adb command.
QStringList listingCommands(const QStringList &paths);

} // namespace AppListing
