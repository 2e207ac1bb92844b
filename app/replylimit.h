#pragma once
// A bound on what one answer from a peer may bring, enforced while it is read.
#include <QtGlobal>

class QNetworkReply;

// Aborts reply as soon as it announces or brings more than limit bytes; the
// reply's read buffer is kept at the limit, so no more than that is ever held.
// Call right after the request is sent. The reply then finishes with
// OperationCanceledError and replyOverLimit() tells why.
void limitReply(QNetworkReply *reply, qint64 limit);
bool replyOverLimit(const QNetworkReply *reply);
