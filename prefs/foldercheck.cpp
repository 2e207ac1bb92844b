#include "prefs/foldercheck.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

QString checkedFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // QTemporaryFile creates its name exclusively: an existing "readme.txt"
    // (or any other file) is never opened, and the probe goes away with it.
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral("readme-XXXXXX.txt")));
    if (!probe.open())
        return QString();
    probe.close();
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::toNativeSeparators(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}
