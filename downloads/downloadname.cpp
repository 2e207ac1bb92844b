/*
 * Turns a download URL into a file name and creates that file exclusively inside the download
 * folder, numbering copies when a name is taken. downloadFileName cleans the URL's last segment.
 * downloadTargetPath and createDownloadFile choose a path that stays in the folder and avoids the
 * paths in inUse; createDownloadFile also creates the file with O_EXCL through createNewFile. The
 * device and inode recorded at creation let removeOwnFile delete a path only while it still names
 * that same file. isInsideDownloadFolder checks a stored path before it is used.
 */
#include "downloads/downloadname.h"

#include "app/installfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A folder full of one name's copies is given up on after this many.
constexpr int maxNumberedNames = 999;

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..");
}

// "name", then "base (n).suffix" for n >= 2.
QString numberedName(const QString &name, int n)
{
    // Any n below 2 gives the name itself. ("app.apk", 3) gives "app (3).apk", "README" with 2
    // gives "README (2)", and inner dots stay: "a.b.apk" gives "a.b (2).apk".
    if (n < 2)
        return name;
    const QString base = QFileInfo(name).completeBaseName();
    const QString suffix = QFileInfo(name).suffix();
    return QStringLiteral("%1 (%2)").arg(base).arg(n) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}
} // namespace

QString downloadFileName(const QString &url)
{
    const QUrl parsed(url);
    // When the URL is invalid, the raw text up to its first '?' is used instead.
    QString path = parsed.isValid() ? parsed.path(QUrl::FullyDecoded) : url.section(QLatin1Char('?'), 0, 0);
    // A decoded "%2F" or "%5C" must not smuggle in a folder.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString name = path.section(QLatin1Char('/'), -1);
    QString clean;
    // Characters below 0x20 and DEL are dropped.
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean.append(c);
    }
    clean = clean.trimmed();
    // An empty name or one starting with a dot gives an empty result, which means there is no
    // usable name.
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('.')))
        return QString();
    if (!InstallFiles::isInstallFile(clean))
        clean += QLatin1String(".apk");
    // File systems take at most 255 bytes per name.
    while (clean.toUtf8().size() > 250)
        clean.remove(clean.size() - 5, 1);
    return clean;
}

QString downloadTargetPath(const QString &folder, const QString &name, const QSet<QString> &inUse)
{
    if (!isPlainName(name))
        return QString();
    const QDir dir(folder);
    QString candidate = QDir::cleanPath(dir.absoluteFilePath(name));
    // Numbering starts at 2, so the first taken path gets " (2)". Only inUse is checked here, not
    // the disk.
    for (int n = 2; inUse.contains(candidate); ++n)
        candidate = QDir::cleanPath(dir.absoluteFilePath(numberedName(name, n)));
    if (QFileInfo(candidate).absolutePath() != QDir::cleanPath(dir.absolutePath()))
        return QString();
    return candidate;
}

FileIdentity fileIdentity(const QString &path)
{
    FileIdentity id;
    struct stat st;
    // lstat reads the entry itself, so a symlink gives the link's own device and inode.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.valid = true;
    return id;
}

CreatedFile createNewFile(const QString &path)
{
    CreatedFile created;
    // O_EXCL fails on any entry of that name, a link included, and never follows one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // exists marks a taken name apart from other failures, so createDownloadFile tries the
        // next number only for a taken name.
        created.exists = errno == EEXIST;
        created.error = QStringLiteral("不能创建文件 %1（%2）。")
                            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        return created;
    }
    struct stat st;
    // When fstat fails, the file still counts as created, but its identity stays invalid and
    // removeOwnFile will not delete it.
    if (::fstat(fd, &st) == 0) {
        created.identity.device = quint64(st.st_dev);
        created.identity.inode = quint64(st.st_ino);
        created.identity.valid = true;
    }
    ::close(fd);
    created.path = path;
    return created;
}

CreatedFile createDownloadFile(const QString &folder, const QString &name, const QSet<QString> &inUse)
{
    CreatedFile created;
    if (!isPlainName(name)) {
        created.error = QStringLiteral("下载地址里没有可用的文件名。");
        return created;
    }
    const QDir dir(folder);
    const QString cleanFolder = QDir::cleanPath(dir.absolutePath());
    // Tries name, name (2), and so on up to name (999), and stops early when a candidate leaves
    // the folder. Any failure other than an existing entry is returned at once with its error.
    for (int n = 1; n <= maxNumberedNames; ++n) {
        const QString candidate = QDir::cleanPath(dir.absoluteFilePath(numberedName(name, n)));
        if (QFileInfo(candidate).absolutePath() != cleanFolder)
            break;
        if (inUse.contains(candidate))
            continue;
        created = createNewFile(candidate);
        if (!created.path.isEmpty() || !created.exists)
            return created;
    }
    created.error = QStringLiteral("下载文件夹里同名的文件太多，请先清理下载文件夹。");
    return created;
}

bool isInsideDownloadFolder(const QString &path, const QString &folder)
{
    // The path must already be absolute and clean: "/d/x/../a.apk" is rejected, not normalised.
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return false;
    const QFileInfo info(path);
    if (!isPlainName(info.fileName()))
        return false;
    // Both the parent and the folder are resolved through links, so a folder reached by a symlink
    // still matches.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    const QString home = QFileInfo(folder).canonicalFilePath();
    if (parent.isEmpty() || parent != home)
        return false;
    struct stat st;
    // A missing file passes and any other lstat failure fails; an entry that exists must be a
    // regular file, not a link.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool removeOwnFile(const QString &path, const FileIdentity &identity)
{
    // Deletes only while the path still has the recorded device and inode; an invalid identity
    // never deletes anything.
    if (!identity.valid || fileIdentity(path) != identity)
        return false;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}
