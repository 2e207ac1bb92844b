#include "apps/replylimit.h"

#include <QNetworkReply>
#include <QVariant>

namespace {
constexpr char exceededProperty[] = "replyLimitExceeded";
}

namespace ReplyLimit {

void apply(QNetworkReply *reply, qint64 limit)
{
    // One byte over the limit fits, so the check below sees the excess even
    // when the network pauses on a full buffer.
    reply->setReadBufferSize(limit + 1);
    const auto check = [reply, limit] {
        if (reply->property(exceededProperty).toBool() || !reply->isRunning())
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((announced.isValid() && announced.toLongLong() > limit) || reply->bytesAvailable() > limit) {
            reply->setProperty(exceededProperty, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

bool wasExceeded(const QNetworkReply *reply)
{
    return reply->property(exceededProperty).toBool();
}

} // namespace ReplyLimit
