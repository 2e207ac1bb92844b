#pragma once
// Where a download lands: the file name taken from its URL and a path inside
// the download folder that no other live download writes.
#include <QSet>
#include <QString>

// The last path segment of url, percent-decoded, without query or fragment,
// with folders (either slash) and control characters dropped, ".apk" added
// when it ends in neither ".apk" nor a split set's suffix. Empty when nothing
// usable is left ("", ".", "..", a hidden name starting with ".").
QString downloadFileName(const QString &url);

// folder + name, kept inside folder; when that path is in inUse, "name (2).apk",
// "name (3).apk" ... instead. Empty when name is not a plain file name.
QString downloadTargetPath(const QString &folder, const QString &name, const QSet<QString> &inUse);

// Which file a path named when it was looked at (device and inode of the
// entry itself, a link not followed); invalid for a missing path.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;
    bool operator==(const FileIdentity &other) const
    {
        return valid == other.valid && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};
FileIdentity fileIdentity(const QString &path);

struct CreatedFile
{
    QString path;     // empty when nothing was created
    FileIdentity identity;
    QString error;    // why not, one plain sentence
    bool exists = false; // not created because something of that name is there
};

// Creates path as a new, empty file (O_CREAT|O_EXCL|O_NOFOLLOW): fails when
// anything of that name is there.
CreatedFile createNewFile(const QString &path);

// Creates a new, empty file for a download inside folder: name, else "name (2).apk",
// "name (3).apk" ... the first that is not in inUse and not present in the
// folder (a link, dangling or not, counts as present). Made with
// O_CREAT|O_EXCL, so no file of anyone else is ever opened, truncated or
// followed out of the folder.
CreatedFile createDownloadFile(const QString &folder, const QString &name, const QSet<QString> &inUse);

// Whether path is a file name right inside folder (both resolved; no "..",
// no link), the place every download of the program lies. The file itself
// need not exist; when it does it must be a plain file.
bool isInsideDownloadFolder(const QString &path, const QString &folder);

// Removes path only when it is still the file identity named (the row's own).
bool removeOwnFile(const QString &path, const FileIdentity &identity);
