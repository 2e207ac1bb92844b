/*
 * Recognizes install packages in drags and drops by file suffix through InstallFiles.
 */
#include "window/apkdrop.h"

#include "app/installfiles.h"

#include <QFileInfo>

bool isApkDragText(const QString &text)
{
    const QUrl url(text.trimmed());
    return url.isValid() && url.scheme().toLower() == QLatin1String("file")
        && InstallFiles::isInstallFile(url.path());
}

QStringList droppedApkFiles(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        // Non-local URLs give an empty path and are skipped, as are directories and files that no
        // longer exist.
        if (path.isEmpty() || !InstallFiles::isInstallFile(path))
            continue;
        const QFileInfo info(path);
        if (info.exists() && info.isFile())
            files << path;
    }
    return files;
}
