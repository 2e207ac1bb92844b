#pragma once
// Where a download lands: the file name taken from its URL and a path inside
// the download folder that no other live download writes.
#include <QSet>
#include <QString>

// The last path segment of url, percent-decoded, without query or fragment,
// with folders (either slash) and control characters dropped, ".apk" added
// when missing. Empty when nothing usable is left ("", ".", "..", a hidden
// name starting with ".").
QString downloadFileName(const QString &url);

// folder + name, kept inside folder; when that path is in inUse, "name (2).apk",
// "name (3).apk" ... instead. Empty when name is not a plain file name.
QString downloadTargetPath(const QString &folder, const QString &name, const QSet<QString> &inUse);
