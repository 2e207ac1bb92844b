#pragma once
#include <QList>
#include <QStringList>
#include <QUrl>

// A drag whose text names a local ".apk" file or split set (".xapk",
// ".apks", ".apkm"; any letter case).
bool isApkDragText(const QString &text);

// The local files of a drop that exist and end in one of those suffixes,
// in the drop's order; everything else is left out.
QStringList droppedApkFiles(const QList<QUrl> &urls);
