/*
 * Caps the bytes a network reply may bring: limitReply re-checks the announced length and buffered
 * bytes on each metadata change and data arrival, aborts an oversized reply and marks it with a
 * dynamic property that replyOverLimit and replyFault read later.
 */
#include "app/replylimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
constexpr char overLimitProperty[] = "lumbraOverLimit";
}

void limitReply(QNetworkReply *reply, qint64 limit)
{
    // One byte more than allowed is how an answer shows that it is too long.
    reply->setReadBufferSize(limit + 1);
    // Example: with limit 1000 the buffer holds at most 1001 bytes, so bytesAvailable() above 1000
    // means overflow; the property makes the warning and abort happen once.
    const auto check = [reply, limit] {
        if (reply->isFinished() || reply->property(overLimitProperty).toBool())
            return;
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if ((known && announced > limit) || reply->bytesAvailable() > limit) {
            qWarning("answer of %s over the limit of %lld bytes; abandoned", qPrintable(reply->url().toString()),
                     qlonglong(limit));
            reply->setProperty(overLimitProperty, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

bool replyOverLimit(const QNetworkReply *reply)
{
    return reply && reply->property(overLimitProperty).toBool();
}

QString logExcerpt(const QByteArray &body, int limit)
{
    if (body.size() <= limit)
        return QString::fromUtf8(body);
    // Example: a limit of 10 landing on the second byte of a two-byte character backs up to 9, so
    // the excerpt stops before that character.
    int end = qMax(0, limit);
    // Never split a character: back up over continuation bytes.
    while (end > 0 && (uchar(body.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(body.left(end)) + QStringLiteral(" ... (%1 bytes)").arg(body.size());
}

QString replyFault(const QNetworkReply *reply, qint64 limit)
{
    if (replyOverLimit(reply))
        return QStringLiteral("reply larger than %1 bytes; aborted").arg(limit);
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QString();
}
