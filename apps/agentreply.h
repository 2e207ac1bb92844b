#pragma once
#include <QByteArray>

// One reply of the on-device agent as it arrives in pieces. The wire has no
// length prefix and no terminator, so a reply is over when a pause says so;
// recognising a complete JSON value or a complete image lets the reader stop
// as soon as the last byte is in instead of waiting out the pause. Anything
// this class cannot judge never completes, which leaves the pause to decide.
// Every reply is capped: bytes beyond the limit are dropped and flagged.
class AgentReply
{
public:
    enum Kind {
        JsonValue, // an object or an array
        Image,     // PNG, JPEG or WebP bytes
        Unknown    // judged by the pause alone
    };

    AgentReply(Kind kind, qint64 limit, bool byContent = true);

    // Appends a piece; whatever goes past the limit is dropped and marks the
    // reply oversized.
    void append(const QByteArray &piece);

    // The content is whole: a reader may stop here.
    bool isComplete() const { return m_complete; }
    // More than the limit arrived; the stream after this reply is not to be trusted.
    bool isOversized() const { return m_oversized; }
    // Bytes still accepted before the limit.
    qint64 room() const { return m_limit - m_data.size(); }
    const QByteArray &data() const { return m_data; }

private:
    void scanJson();
    void scanImage();
    void scanPng();
    void scanJpeg();
    void scanWebp();

    Kind m_kind;
    qint64 m_limit;
    bool m_byContent;
    QByteArray m_data;
    bool m_complete = false;
    bool m_oversized = false;

    // Scanner state, kept between pieces so each byte is looked at once.
    qint64 m_pos = 0;
    enum class Format { Undecided, Png, Jpeg, Webp, Other } m_format = Format::Undecided;
    int m_depth = 0;
    bool m_started = false;
    bool m_inString = false;
    bool m_escape = false;
    bool m_entropy = false; // JPEG: inside scan data
};
