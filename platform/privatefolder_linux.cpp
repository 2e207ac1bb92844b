/*
 * Checks and creates folders that belong to the calling user and give no permission bits to group
 * or others.
 */
#include "platform/privatefolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

bool isPrivateFolder(const QString &path)
{
    struct stat st;
    // lstat keeps a link to a folder from passing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QString makePrivateFolder(const QString &path)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return isPrivateFolder(path) ? path : QString();
}
