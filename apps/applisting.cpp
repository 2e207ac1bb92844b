#include "apps/applisting.h"

#include "device/busybox.h"
#include "device/toolrunner.h"

#include <QRegularExpression>

namespace AppListing {

QList<ListingSource> sources(const QString &sdFolder)
{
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
    result.remove(QString(escape) + QLatin1String("[0m"));
    result.remove(escape);
    result.remove(leftover);
    return result;
}

bool parseLine(const QString &line, const ListingSource &source, App &app)
{
    const QStringList fields = ToolRunner::splitFields(line);
    if (fields.size() < 9)
        return false;
    QString name = stripColourCodes(fields.at(8));
    if (name.startsWith(source.prefix))
        name = name.mid(source.prefix.size());
    if (name.isEmpty())
        return false;
    app.size = fields.at(4);
    app.apkFile = source.prefix + name;
    app.fileName = source.nestedNames ? QString(name).replace(QLatin1Char('/'), QLatin1Char('-')) : name;
    app.location = source.location;
    app.date = fields.at(5) + fields.at(6) + fields.at(7);
    return true;
}

} // namespace AppListing
