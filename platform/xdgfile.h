#pragma once
// Writing the user's desktop integration files (desktop entries, mimeapps.list).
#include <QString>

namespace XdgFile {
// Replaces the file as a whole (a desktop reading it never sees half a file),
// making its folder first; false when it could not be written.
bool write(const QString &path, const QString &text);
// The folder that keeps write() from creating or replacing path (the nearest
// existing one on its way), or empty when nothing does.
QString blockingFolder(const QString &path);
// The file's text; empty when it is missing, unreadable or larger than a
// desktop file can sensibly be (these are read to show their state).
QString read(const QString &path);
} // namespace XdgFile
