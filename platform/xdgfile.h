#pragma once
// Writing the user's desktop integration files (desktop entries, mimeapps.list).
#include <QString>

namespace XdgFile {
// Replaces the file as a whole (a desktop reading it never sees half a file),
// making its folder first; false when it could not be written.
bool write(const QString &path, const QString &text);
} // namespace XdgFile
