/*
 * Builds the market's game-search address, with at most 30 characters of text percent-encoded as
 * the single q value beside a fixed type.
 */
#include "window/gamesearch.h"

#include <QUrlQuery>

QString gameSearchText(const QString &input)
{
    return input.left(30);
}

QUrl gameSearchUrl(const QString &baseUrl, const QString &text)
{
    QUrl url(baseUrl + QStringLiteral("pc/misc/search.cgi"));
    // QUrlQuery leaves "&", "=", "+" and "#" in values alone; encode them ourselves.
    const QString value = QString::fromLatin1(QUrl::toPercentEncoding(text));
    // The value is already fully percent-encoded, so strict parsing takes it unchanged.
    url.setQuery(QStringLiteral("q=") + value + QStringLiteral("&type=game"), QUrl::StrictMode);
    return url;
}
