#include "window/apkdrop.h"

#include <QFileInfo>

bool isApkDragText(const QString &text)
{
    const QUrl url(text.trimmed());
    return url.isValid() && url.scheme().toLower() == QLatin1String("file")
        && url.path().toLower().endsWith(QLatin1String(".apk"));
}

QStringList droppedApkFiles(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (path.isEmpty() || !path.toLower().endsWith(QLatin1String(".apk")))
            continue;
        const QFileInfo info(path);
        if (info.exists() && info.isFile())
            files << path;
    }
    return files;
}
