/*
 * File helpers for the desktop integration files: write replaces a file in a single step,
 * blockingFolder names the folder that would stop that, and read takes a size-capped look at a
 * file.
 */
#include "platform/xdgfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace XdgFile {

bool write(const QString &path, const QString &text)
{
    // The mkpath result is not checked; a folder that could not be made shows up as a failed open
    // or commit.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

QString blockingFolder(const QString &path)
{
    QFileInfo folder(QFileInfo(path).absolutePath());
    // Walks up through missing folders; at the filesystem root the parent equals the folder
    // itself, and that root is returned.
    while (!folder.exists()) {
        const QString parent = folder.absolutePath();
        if (parent == folder.absoluteFilePath())
            return parent;
        folder = QFileInfo(parent);
    }
    if (!folder.isDir() || !folder.isWritable())
        return folder.absoluteFilePath();
    return QString();
}

QString read(const QString &path)
{
    constexpr qint64 limit = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return QString();
    return QString::fromUtf8(file.read(limit));
}

} // namespace XdgFile
