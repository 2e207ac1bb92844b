/*
 * Decides how a download answer is used. parseContentRange() reads the Content-Range header;
 * transferStart() combines it with the status and the bytes already on disk; expectedFileSize()
 * turns the same inputs into the final size.
 */
#include "downloads/transferrules.h"

#include <QRegularExpression>

ContentRange parseContentRange(const QByteArray &value)
{
    // Up to 18 digits per number, so toLongLong() cannot overflow; case is ignored.
    static const QRegularExpression form(
        QStringLiteral("^\\s*bytes\\s+(?:(\\d{1,18})-(\\d{1,18})|(\\*))/(\\d{1,18}|\\*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    ContentRange range;
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(value));
    if (!m.hasMatch())
        return range;
    // Example: "bytes 100-199/1000" gives first 100, last 199 and total 1000. "bytes 200-100/1000"
    // returns invalid here.
    if (m.captured(3).isEmpty()) {
        range.first = m.captured(1).toLongLong();
        range.last = m.captured(2).toLongLong();
        if (range.last < range.first)
            return range;
    }
    if (m.captured(4) != QLatin1String("*")) {
        range.total = m.captured(4).toLongLong();
        if (range.last >= 0 && range.last >= range.total)
            return range;
    }
    if (range.first < 0 && range.total < 0)
        return range;
    range.valid = true;
    return range;
}

TransferStart transferStart(qint64 offset, int status, const QByteArray &contentRange)
{
    // Fresh download: a 200, or a 206 that starts at byte 0, is written; anything else fails.
    if (offset <= 0) {
        if (status == 200)
            return TransferStart::Write;
        if (status == 206) {
            const ContentRange range = parseContentRange(contentRange);
            return range.valid && range.first == 0 ? TransferStart::Write : TransferStart::Fail;
        }
        return TransferStart::Fail;
    }
    // Resuming, but the server sent the whole file: the partial file is emptied first.
    if (status == 200)
        return TransferStart::StartOver;
    const ContentRange range = parseContentRange(contentRange);
    if (status == 206)
        return range.valid && range.first == offset ? TransferStart::Write : TransferStart::Fail;
    // Asked for bytes past the end: done when the file is exactly the whole.
    if (status == 416 && range.valid && range.first < 0 && range.total == offset)
        return TransferStart::Complete;
    return TransferStart::Fail;
}

qint64 expectedFileSize(qint64 offset, TransferStart start, const QByteArray &contentRange, qint64 contentLength)
{
    switch (start) {
    case TransferStart::Complete:
        return offset;
    case TransferStart::StartOver:
        return contentLength;
    case TransferStart::Write: {
        const ContentRange range = parseContentRange(contentRange);
        if (range.valid && range.total >= 0)
            return range.total;
        if (contentLength < 0)
            return -1;
        return (range.valid && range.first >= 0 ? range.first : qMax<qint64>(offset, 0)) + contentLength;
    }
    case TransferStart::Fail:
        break;
    }
    return -1;
}
