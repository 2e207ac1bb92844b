#pragma once
// A size limit on one network reply, enforced while the body arrives: the
// reply is aborted as soon as its announced length or the bytes waiting in it
// pass the limit, so no peer can make the program hold more than that.
#include <QtGlobal>

class QNetworkReply;

namespace ReplyLimit {

// Watches reply; call right after the request is sent.
void apply(QNetworkReply *reply, qint64 limit);
// The reply was aborted for passing its limit.
bool wasExceeded(const QNetworkReply *reply);

} // namespace ReplyLimit
