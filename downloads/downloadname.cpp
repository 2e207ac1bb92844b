#include "downloads/downloadname.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString downloadFileName(const QString &url)
{
    const QUrl parsed(url);
    QString path = parsed.isValid() ? parsed.path(QUrl::FullyDecoded) : url.section(QLatin1Char('?'), 0, 0);
    // A decoded "%2F" or "%5C" must not smuggle in a folder.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString name = path.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean.append(c);
    }
    clean = clean.trimmed();
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('.')))
        return QString();
    if (!clean.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive))
        clean += QLatin1String(".apk");
    // File systems take at most 255 bytes per name.
    while (clean.toUtf8().size() > 250)
        clean.remove(clean.size() - 5, 1);
    return clean;
}

QString downloadTargetPath(const QString &folder, const QString &name, const QSet<QString> &inUse)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    const QDir dir(folder);
    const QString base = QFileInfo(name).completeBaseName();
    const QString suffix = QFileInfo(name).suffix();
    QString candidate = QDir::cleanPath(dir.absoluteFilePath(name));
    for (int n = 2; inUse.contains(candidate); ++n) {
        const QString numbered = QStringLiteral("%1 (%2)").arg(base).arg(n)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        candidate = QDir::cleanPath(dir.absoluteFilePath(numbered));
    }
    if (QFileInfo(candidate).absolutePath() != QDir::cleanPath(dir.absolutePath()))
        return QString();
    return candidate;
}
