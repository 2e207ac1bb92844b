/*
 * Turns the service's JSON release list into HTML for the version page, escaping every text, and
 * keeps the first release's date and version name as the newest.
 */
#include "prefs/releasehistory.h"

#include "app/json.h"

#include <QDateTime>
#include <QVariant>

namespace {
QString escapedText(const QVariant &value)
{
    QString text = value.toString().toHtmlEscaped();
    // "\r\n" is replaced first, so a CRLF pair becomes a single <br> and no lone "\r" is left in
    // front of it.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}
} // namespace

QString releaseDateText(qint64 milliseconds)
{
    // Integer division drops the sub-second part, so 1999 ms becomes 1 s before the local date is
    // formatted.
    return QDateTime::fromSecsSinceEpoch(milliseconds / 1000).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

ReleaseHistory parseReleaseHistory(const QByteArray &body)
{
    ReleaseHistory history;
    bool ok = false;
    const QVariant tree = Json::parse(QString::fromUtf8(body), ok);
    // Anything but a JSON list leaves valid false; a list, even an empty one, is valid with zero
    // entries.
    if (!ok || tree.typeId() != QMetaType::QVariantList)
        return history;
    history.valid = true;
    const QVariantList releases = tree.toList();
    for (const QVariant &item : releases) {
        // Items that are not maps are skipped and not counted, so the date and version come from
        // the first map in the list.
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap release = item.toMap();
        history.html += QStringLiteral("<h2>%1 %2</h2>%3")
                            .arg(QStringLiteral("版本号： "), escapedText(release.value(QStringLiteral("version_name"))),
                                 escapedText(release.value(QStringLiteral("description"))));
        if (history.entries == 0) {
            history.date = releaseDateText(release.value(QStringLiteral("release_date")).toLongLong());
            history.version = release.value(QStringLiteral("version_name")).toString();
        }
        ++history.entries;
    }
    return history;
}
