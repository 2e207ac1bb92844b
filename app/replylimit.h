#pragma once
// A bound on what one answer from a peer may bring, enforced while it is read.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QNetworkReply;

// Aborts reply as soon as it announces or brings more than limit bytes; the
// reply's read buffer is kept at the limit, so no more than that is ever held.
// Call right after the request is sent. The reply then finishes with
// OperationCanceledError and replyOverLimit() tells why.
void limitReply(QNetworkReply *reply, qint64 limit);
bool replyOverLimit(const QNetworkReply *reply);
// The reason a finished reply is of no use, for the log (too large for limit,
// or its error); empty when it is of use.
QString replyFault(const QNetworkReply *reply, qint64 limit);

// At most the first limit bytes of a peer's body for the debug log, cut at a
// character boundary, with the full size noted when cut.
QString logExcerpt(const QByteArray &body, int limit = 1024);
