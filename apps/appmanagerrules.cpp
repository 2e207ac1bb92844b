/*
 * Holds the app manager's pure helpers, with no shared state besides static regular expressions.
 * They cover paging arithmetic for pages of pageSize cells and parsing the market's JSON answers
 * into offers and recommendations. Each market address must be an http or https address with a
 * host, and is passed through withChannel. Other helpers read "pm path" and "ls -l" output when
 * exporting APKs, build safe file and bundle-entry names, and compare sets of update-notice keys.
 */
#include "apps/appmanagerrules.h"

#include "app/json.h"
#include "app/market.h"
#include "app/paths.h"
#include "apps/apkset.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace AppManagerRules {

// Rounds up: 20 apps give 1 page, 21 give (21+19)/20 = 2, and 0 or a negative count gives none.
int pageCount(int count) { return count <= 0 ? 0 : (count + pageSize - 1) / pageSize; }
// For index 27: page 1; 27 % 20 = 7 within the page, so row 7 / 5 = 1 and column 27 % 5 = 2.
int pageOf(int index) { return index / pageSize; }
int rowOf(int index) { return (index % pageSize) / pageColumns; }
int columnOf(int index) { return index % pageColumns; }

QString cellLabel(const QString &appName)
{
    constexpr int shown = 14;
    if (appName.size() <= shown)
        return appName;
    int cut = shown;
    // If unit 14 is a high surrogate, its low half would be unit 15, so cutting at 13 keeps the
    // pair whole.
    if (appName.at(cut - 1).isHighSurrogate())
        --cut;
    return appName.left(cut);
}

namespace {

bool isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// On a parse failure the result is an invalid QVariant, whose toMap() and toList() are empty.
QVariant parseJson(const QByteArray &body, bool *ok)
{
    bool parsed = false;
    const QVariant value = Json::parse(QString::fromUtf8(body), parsed);
    if (ok)
        *ok = parsed;
    return parsed ? value : QVariant();
}

// Turns a JSON scalar into display text; bools, nulls, arrays and objects give an empty string.
QString text(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON numbers arrive as doubles: 3.0 prints as "3", 2.5 as "2.5".
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return QString();
    }
}

} // namespace

// ok is false for anything but a JSON array, parse failures included; skipped items leave ok true.
QList<UpdateOffer> parseUpdateAnswer(const QByteArray &body, bool *ok)
{
    QList<UpdateOffer> offers;
    bool parsed = false;
    const QVariant value = parseJson(body, &parsed);
    const bool isList = parsed && value.typeId() == QMetaType::QVariantList;
    if (ok)
        *ok = isList;
    if (!isList)
        return offers;
    for (const QVariant &item : value.toList()) {
        const QVariantMap map = item.toMap();
        const QVariant upgrade = map.value(QStringLiteral("upgrade"));
        // Only a real JSON true counts; the string "true" or the number 1 is skipped.
        if (upgrade.typeId() != QMetaType::Bool || !upgrade.toBool())
            continue;
        const QString slug = map.value(QStringLiteral("slug")).toString();
        const QString url = map.value(QStringLiteral("download_url")).toString();
        if (slug.isEmpty() || !isWebAddress(url))
            continue;
        // version_name goes through text(), so a numeric version such as 12 becomes "12".
        offers.append({slug, withChannel(url), text(map.value(QStringLiteral("version_name")))});
    }
    return offers;
}

// Builds a JSON array of objects, one per app, in the order given; an empty list serializes an
// empty array.
QByteArray updateRequestBody(const QList<VersionQuery> &apps)
{
    QVariantList list;
    for (const VersionQuery &app : apps) {
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), app.key);
        entry.insert(QStringLiteral("slug"), app.packageName);
        entry.insert(QStringLiteral("version"), app.versionCode);
        list.append(entry);
    }
    return Json::serialize(list);
}

// A body that is not an object with a "recommendations" list yields no games.
QList<Recommendation> parseRecommendations(const QByteArray &body, int limit)
{
    QList<Recommendation> games;
    const QVariant value = parseJson(body, nullptr);
    for (const QVariant &item : value.toMap().value(QStringLiteral("recommendations")).toList()) {
        // The limit counts accepted games and is checked before each item, so a limit of 0 returns
        // none and rejected items use no slot.
        if (games.size() >= limit)
            break;
        const QVariantMap game = item.toMap().value(QStringLiteral("data_game")).toMap();
        const QString url = game.value(QStringLiteral("download_url")).toString();
        if (game.isEmpty() || !isWebAddress(url))
            continue;
        Recommendation r;
        r.app.appName = text(game.value(QStringLiteral("name")));
        r.app.size = formatSize(text(game.value(QStringLiteral("size"))));
        r.app.downloadUrl = withChannel(url);
        r.app.version = text(game.value(QStringLiteral("version_name")));
        // The version code is read as text, then as an int narrowed to qint16; non-numeric text
        // gives 0.
        r.app.versionCode = qint16(text(game.value(QStringLiteral("version"))).toInt());
        r.description = text(game.value(QStringLiteral("description")));
        const QString icon = game.value(QStringLiteral("icon_url")).toString();
        // A non-web icon address leaves iconUrl empty rather than dropping the game.
        if (isWebAddress(icon))
            r.iconUrl = icon;
        games.append(r);
    }
    return games;
}

bool matchesFilter(const QString &appName, const QString &packageName, const QString &filter)
{
    // Trimmed first, so a filter of blanks only shows every app.
    const QString wanted = filter.trimmed();
    if (wanted.isEmpty())
        return true;
    return appName.contains(wanted, Qt::CaseInsensitive) || packageName.contains(wanted, Qt::CaseInsensitive);
}

QString apkPathFromPmPath(const QString &output)
{
    // Trimming removes a trailing carriage return as well; mid(8) skips the eight characters of
    // "package:". For example, "package:/data/app/x/base.apk" gives "/data/app/x/base.apk".
    for (QString line : output.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.startsWith(QLatin1String("package:")))
            continue;
        const QString path = line.mid(8).trimmed();
        if (path.startsWith(QLatin1Char('/')))
            return path;
    }
    return QString();
}

QStringList apkPathsFromPmPath(const QString &output)
{
    QStringList paths;
    const QString first = apkPathFromPmPath(output);
    if (first.isEmpty())
        return paths;
    paths << first;
    // section(0, -2) drops the file name: "/data/app/x/base.apk" gives the folder "/data/app/x/".
    const QString folder = first.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/');
    for (QString line : output.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.startsWith(QLatin1String("package:")))
            continue;
        const QString path = line.mid(8).trimmed();
        // Only files directly in that folder are kept; subfolders are excluded, and a repeat of
        // the first path is not added twice.
        if (path.startsWith(folder) && !path.mid(folder.size()).contains(QLatin1Char('/')) && !paths.contains(path))
            paths << path;
    }
    return paths;
}

QString bundleEntryName(const QString &phoneFileName)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_]"));
    // The phone path is reduced to its file name, and a ".apk" ending is removed in any letter
    // case.
    QString stem = phoneFileName.section(QLatin1Char('/'), -1);
    if (stem.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive))
        stem.chop(4);
    if (stem == QLatin1String("base"))
        return QStringLiteral("splits/base-master.apk");
    const QString id = stem.startsWith(QLatin1String("split_")) ? stem.mid(6) : stem;
    const ApkSplit split = ApkSplit::classify(id);
    const QString module = QString(split.module).replace(unsafe, QStringLiteral("_"));
    if (split.kind == ApkSplit::Kind::Feature)
        return QStringLiteral("splits/%1-master.apk").arg(module);
    // The config part is the text after the last "config.", with unsafe characters replaced:
    // "config.arm64_v8a" gives "arm64_v8a".
    const QString config = id.section(QStringLiteral("config."), -1).replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("splits/%1-%2.apk").arg(module, config);
}

qint64 sizeFromLsLine(const QString &output)
{
    // "-rw-r--r-- 1 system system 12345 2024-01-02 03:04 /data/app/x.apk"
    // "-rw-r--r--    1 1000     1000         12345 Jan  2 03:04 /data/app/x.apk"
    const QString line = output.section(QLatin1Char('\n'), 0, 0).trimmed();
    // Only the first output line is read; a line not starting with '-' (a directory, a link or an
    // error message) gives -1.
    if (!line.startsWith(QLatin1Char('-')))
        return -1;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
    if (fields.size() < 6)
        return -1;
    // The size follows owner and group; the old toolbox prints no link count.
    bool hasLinks = false;
    // A numeric second field is the link count: in the first example the fields run "-rw-r--r--",
    // "1", "system", "system", "12345", so the size is at index 4; without it the size is at index
    // 3.
    fields.at(1).toInt(&hasLinks);
    bool ok = false;
    const qint64 size = fields.at(hasLinks ? 4 : 3).toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

QString exportFileName(const QString &packageName, const QString &versionName, const QString &suffix)
{
    // Letters, digits, dot, underscore and hyphen are kept; everything else becomes '_'. Package
    // "com.x" with version "1.2 beta" gives "com.x_1.2_beta.apk".
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString version = versionName;
    version.replace(unsafe, QStringLiteral("_"));
    while (version.startsWith(QLatin1Char('.')))
        version.remove(0, 1);
    QString package = packageName;
    package.replace(unsafe, QStringLiteral("_"));
    // The "app" prefix means a package name can never produce an empty or dot-leading file name.
    if (package.isEmpty() || package.startsWith(QLatin1Char('.')))
        package.prepend(QStringLiteral("app"));
    // The version is capped at 40 characters; without a version the name is the package and the
    // suffix.
    return version.isEmpty() ? package + suffix : package + QLatin1Char('_') + version.left(40) + suffix;
}

QSet<QString> updateNoticeKeys(const QList<UpdateOffer> &offers)
{
    QSet<QString> keys;
    for (const UpdateOffer &offer : offers)
        keys.insert(offer.slug + QLatin1Char(' ') + offer.versionName);
    return keys;
}

bool updatesAreNews(const QSet<QString> &lastShown, const QSet<QString> &now)
{
    // News means now holds a key that lastShown lacks: {a 1, b 2} followed by {a 1} is no news,
    // while {a 2} is news.
    return !now.isEmpty() && !lastShown.contains(now);
}

} // namespace AppManagerRules
