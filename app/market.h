#pragma once
// What every request to the market web service shares.
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// The service's base URL (ends in "/") followed directly by path.
QString marketUrl(const QString &path);
// url with "?marketChannel=pc-1" appended unless it already ends with it.
QString withChannel(const QString &url);
// A request for url carrying "x-client-type: QMX_PC" and then extra, in order.
QNetworkRequest marketRequest(const QString &url, const RawHeaders &extra = {});
// True when url has the market's scheme, host and port.
bool isMarketOrigin(const QUrl &url);
