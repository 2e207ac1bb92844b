#pragma once
// How the answer to a download request is taken. A resumed request asks for
// "Range: bytes=N-"; only a 206 from exactly N may be appended to the partial
// file, a plain 200 carries the whole file and starts it over.
#include <QByteArray>
#include <QtGlobal>

enum class TransferStart {
    Write,     // append the body to the file as it is
    StartOver, // empty the file first: the body is the whole file
    Complete,  // nothing left to fetch: the file already has every byte
    Fail,      // the answer is no part of this file (error status, wrong range)
};

struct ContentRange
{
    bool valid = false;
    qint64 first = -1; // -1 for "bytes */total"
    qint64 last = -1;
    qint64 total = -1; // -1 for an unknown total ("/*")
};

// "bytes first-last/total", "bytes first-last/*" or "bytes */total".
ContentRange parseContentRange(const QByteArray &value);

// offset: the bytes already in the file (0: a fresh download).
TransferStart transferStart(qint64 offset, int status, const QByteArray &contentRange);

// The size the whole file will have, or -1 when the answer does not say.
// contentLength: the body's announced length (-1 when absent).
qint64 expectedFileSize(qint64 offset, TransferStart start, const QByteArray &contentRange, qint64 contentLength);
