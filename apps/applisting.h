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
bool parseLine(const QString &line, const ListingSource &source, App &app);

} // namespace AppListing
