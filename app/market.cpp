/*
 * Builds requests for the market service: URLs come from marketBaseUrl(), withChannel adds a fixed
 * query, and marketRequest sets the client-type header before any extra ones.
 */
#include "app/market.h"

#include "app/paths.h"

#include <QUrl>

QString marketUrl(const QString &path)
{
    return marketBaseUrl() + path;
}

QString withChannel(const QString &url)
{
    static const QString channel = QStringLiteral("?marketChannel=pc-1");
    if (url.endsWith(channel))
        return url;
    return url + channel;
}

QNetworkRequest marketRequest(const QString &url, const RawHeaders &extra)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("x-client-type", "QMX_PC");
    for (const auto &header : extra)
        request.setRawHeader(header.first, header.second);
    return request;
}

bool isMarketOrigin(const QUrl &url)
{
    const QUrl base(marketBaseUrl());
    return url.scheme() == base.scheme() && url.host().compare(base.host(), Qt::CaseInsensitive) == 0
        && url.port(base.scheme() == QLatin1String("https") ? 443 : 80)
               == base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}
