/*
 * Turns the phone's APK folders into "ls -l" shell texts and parses their output into App records.
 * sources and sourceForPath give the ListingSource whose prefix parseLine strips from each listed
 * path. packagePaths reads package-manager lines into path and package pairs, and listingCommands
 * packs such paths into as few commands as the length limit allows. Both busybox and toybox line
 * layouts are accepted.
 */
#include "apps/applisting.h"

#include "device/busybox.h"
#include "device/toolrunner.h"

#include <QRegularExpression>

namespace AppListing {

QList<ListingSource> sources(const QString &sdFolder)
{
    // Only the asec folder holds "folder/file" names, so only it has nestedNames set.
    QList<ListingSource> list = {
        {QStringLiteral("ls -l /system/app/*.apk"), QStringLiteral("Get apps system -"),
         QStringLiteral("/system/app/"), QStringLiteral("system"), false},
        {QStringLiteral("ls -l /data/app/*.apk"), QStringLiteral("Get apps data -"),
         QStringLiteral("/data/app/"), QStringLiteral("internal"), false},
        {QStringLiteral("ls -l /data/app-private/*.apk"), QStringLiteral("Get apps data -"),
         QStringLiteral("/data/app-private/"), QStringLiteral("internal"), false},
        {QStringLiteral("ls -l /mnt/asec/*/*.apk"), QStringLiteral("Get apps sd -"),
         QStringLiteral("/mnt/asec/"), QStringLiteral("sdcard"), true},
    };
    static const QRegularExpression placeholder(QStringLiteral("^<.*>$"));
    // A placeholder such as "<...>" is taken as unset and adds no source.
    if (!sdFolder.isEmpty() && !placeholder.match(sdFolder).hasMatch()) {
        QString folder = sdFolder;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // The folder is a setting: quoted, so it stays one word whatever it holds.
        list.append({QStringLiteral("ls -l ") + shellQuote(folder) + QStringLiteral("*/*.apk"),
                     QStringLiteral("Get apps sd -"), folder, QStringLiteral("sd-ext"), false});
    }
    return list;
}

QString stripColourCodes(const QString &text)
{
    static const QRegularExpression leftover(QStringLiteral("\\[\\d;\\d+m"));
    const QChar escape(27);
    QString result = text;
    // The order matters. For "ESC[1;32mfoo", the reset removal finds nothing, the lone ESC is then
    // dropped, leaving "[1;32mfoo", and the leftover pattern strips that down to "foo".
    result.remove(QString(escape) + QLatin1String("[0m"));
    result.remove(escape);
    result.remove(leftover);
    return result;
}

bool parseLine(const QString &line, const ListingSource &source, App &app)
{
    static const QRegularExpression isoDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QStringList fields = ToolRunner::splitFields(line);
    // A toybox line such as "-rw-r--r-- 1 system system 1234 2024-12-13 05:03 /data/app/a.apk" has
    // eight fields, with the name at index 7. Busybox adds a month field, giving nine fields with
    // the name at index 8.
    const bool toybox = fields.size() == 8 && isoDate.match(fields.at(5)).hasMatch();
    if (fields.size() < 9 && !toybox)
        return false;
    const int nameField = toybox ? 7 : 8;
    QString name = stripColourCodes(fields.at(nameField));
    if (name.startsWith(source.prefix))
        name = name.mid(source.prefix.size());
    if (name.isEmpty())
        return false;
    app.size = fields.at(4);
    app.apkFile = source.prefix + name;
    // A nested name such as "abc-1/pkg.apk" becomes "abc-1-pkg.apk".
    app.fileName = source.nestedNames ? QString(name).replace(QLatin1Char('/'), QLatin1Char('-')) : name;
    app.location = source.location;
    // The date fields are joined without separators, so "Dec" "13" "05:03" gives "Dec1305:03".
    app.date = toybox ? fields.at(5) + fields.at(6) : fields.at(5) + fields.at(6) + fields.at(7);
    return true;
}

QList<PackagePath> packagePaths(const QString &output)
{
    static const QRegularExpression packageName(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)*$"));
    static const QRegularExpression safePath(QStringLiteral("^/[A-Za-z0-9_.~=+@,/-]+\\.apk$"));
    QList<PackagePath> list;
    for (const QString &raw : ToolRunner::splitLines(output)) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("package:")))
            continue;
        // Drops the eight characters of "package:".
        const QString entry = line.mid(8);
        // The last "=" splits the entry, so any "=" inside the path stays in the path. A line with
        // no "=", or with nothing before it, is skipped.
        const int equals = entry.lastIndexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        PackagePath item{entry.left(equals), entry.mid(equals + 1)};
        // Both reach the phone's shell and adb later: only plain forms.
        if (!packageName.match(item.packageName).hasMatch() || !safePath.match(item.path).hasMatch()
            || item.path.contains(QLatin1String("/../")))
            continue;
        list.append(item);
    }
    return list;
}

ListingSource sourceForPath(const QString &path)
{
    // For "/data/app/~~x==/pkg/base.apk" the second slash is at 5 and the third at 9, so the
    // prefix is "/data/app/". A path like "/x.apk" has no second slash and gets the prefix "/".
    const int second = path.indexOf(QLatin1Char('/'), 1);
    const int third = second < 0 ? -1 : path.indexOf(QLatin1Char('/'), second + 1);
    const QString prefix = third < 0 ? QStringLiteral("/") : path.left(third + 1);
    QString location = QStringLiteral("internal");
    if (prefix.startsWith(QLatin1String("/mnt/asec/")))
        location = QStringLiteral("sdcard");
    else if (!prefix.startsWith(QLatin1String("/data/")))
        location = QStringLiteral("system"); // /system, /product, /vendor, /system_ext, /apex
    // nestedNames is set because what follows the prefix may still contain folders. There is no
    // shellText, since these paths are listed through listingCommands.
    return {QString(), QStringLiteral("Get apps pm -"), prefix, location, true};
}

QStringList listingCommands(const QStringList &paths)
{
    // adb's older servers take about 4 KB of command.
    constexpr int longest = 3000;
    QStringList commands;
    QString current;
    for (const QString &path : paths) {
        const QString word = shellQuote(path);
        // A path joins the current command only if it fits with its separating space. A single
        // path longer than 3000 characters still gets a command of its own.
        if (!current.isEmpty() && current.size() + 1 + word.size() > longest) {
            commands << current;
            current.clear();
        }
        current += current.isEmpty() ? QStringLiteral("ls -l ") + word : QLatin1Char(' ') + word;
    }
    if (!current.isEmpty())
        commands << current;
    return commands;
}

} // namespace AppListing
