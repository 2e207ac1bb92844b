/*
 * Decides, piece by piece, when an agent reply is whole. For JSON objects and arrays it keeps a
 * bracket-depth count; for PNG, JPEG and WebP it walks the chunk or segment headers. append() caps
 * the buffer and then runs the scanner for the reply's kind, which resumes at m_pos so each byte
 * is looked at once. A scanner sets m_complete at the value's last byte. When it cannot judge the
 * bytes it sets Other, and the pause ends the reply.
 */
#include "apps/agentreply.h"

#include <QtEndian>

namespace {

const char pngSignature[] = "\x89PNG\r\n\x1a\n";

quint32 bigEndian32(const QByteArray &data, qint64 at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData() + at));
}

quint16 bigEndian16(const QByteArray &data, qint64 at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(data.constData() + at));
}

// True when data could still turn out to start with prefix.
bool mayStartWith(const QByteArray &data, const QByteArray &prefix)
{
    // Compares only as many bytes as both hold, so a reply shorter than the prefix that matches
    // its start is still a candidate; once data is as long as prefix this is plain startsWith.
    const qsizetype n = qMin(data.size(), prefix.size());
    return data.left(n) == prefix.left(n);
}

} // namespace

AgentReply::AgentReply(Kind kind, qint64 limit, bool byContent)
    : m_kind(kind)
    , m_limit(qMax<qint64>(0, limit))
    , m_byContent(byContent)
{
}

void AgentReply::append(const QByteArray &piece)
{
    if (m_complete || piece.isEmpty())
        return;
    const qint64 room = this->room();
    // Example: with a limit of 100, 90 bytes held and a 25-byte piece, 10 bytes are kept, 15 are
    // dropped and the reply is flagged. The kept bytes are still scanned, so a value ending within
    // them still completes.
    if (piece.size() > room) {
        m_data.append(piece.constData(), room);
        m_oversized = true;
    } else {
        m_data.append(piece);
    }
    // Without content scanning, and for Unknown replies, m_complete stays false and only the pause
    // ends the reply.
    if (!m_byContent)
        return;
    if (m_kind == JsonValue)
        scanJson();
    else if (m_kind == Image)
        scanImage();
}

void AgentReply::scanJson()
{
    if (m_format == Format::Other)
        return;
    const char *bytes = m_data.constData();
    const qint64 size = m_data.size();
    // Resumes at m_pos. Brackets inside strings do not count, and a byte after a backslash in a
    // string is passed over. Opening and closing brackets of either kind share one depth.
    for (; m_pos < size; ++m_pos) {
        const char c = bytes[m_pos];
        if (!m_started) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            if (c != '{' && c != '[') {
                m_format = Format::Other; // a bare value or not JSON: the pause decides
                return;
            }
            m_started = true;
            m_depth = 1;
            continue;
        }
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if (c == '}' || c == ']') {
            if (--m_depth == 0) {
                m_complete = true;
                // m_pos ends one past the closing bracket; bytes after it in the same piece stay
                // in m_data.
                ++m_pos;
                return;
            }
        }
    }
}

void AgentReply::scanImage()
{
    // Stays Undecided while the bytes could still begin a PNG, JPEG or RIFF header; WebP needs
    // twelve bytes because its tag sits at offset 8. Example: RIFF followed by a tag other than
    // WEBP becomes Other once twelve bytes are in.
    if (m_format == Format::Undecided) {
        if (m_data.startsWith(QByteArray(pngSignature, 8)))
            m_format = Format::Png, m_pos = 8;
        else if (m_data.startsWith("\xff\xd8"))
            m_format = Format::Jpeg, m_pos = 2;
        else if (m_data.size() >= 12 && m_data.startsWith("RIFF") && m_data.mid(8, 4) == "WEBP")
            m_format = Format::Webp;
        else if (!mayStartWith(m_data, QByteArray(pngSignature, 8)) && !mayStartWith(m_data, "\xff\xd8")
                 && !mayStartWith(m_data, "RIFF"))
            m_format = Format::Other;
        else if (m_data.size() >= 12)
            m_format = Format::Other;
    }
    switch (m_format) {
    case Format::Png: scanPng(); break;
    case Format::Jpeg: scanJpeg(); break;
    case Format::Webp: scanWebp(); break;
    default: break;
    }
}

// Chunks are length, type, data, CRC; the image ends with the IEND chunk.
void AgentReply::scanPng()
{
    const qint64 size = m_data.size();
    while (size >= m_pos + 8) {
        const quint32 length = bigEndian32(m_data, m_pos);
        if (length > 0x7fffffffu) {
            m_format = Format::Other;
            return;
        }
        // A chunk spans its header, its data and a 4-byte CRC. IEND carries no data, so with its
        // header at m_pos 100 the image is whole once 112 bytes are held.
        const qint64 end = m_pos + 12 + qint64(length);
        if (m_data.mid(m_pos + 4, 4) == "IEND") {
            if (size >= end)
                m_complete = true;
            return;
        }
        m_pos = end;
    }
}

// Marker segments carry their length; scan data runs until a marker that is
// neither byte stuffing nor a restart. An end marker inside a thumbnail lies
// within a segment and is skipped with it.
void AgentReply::scanJpeg()
{
    const uchar *bytes = reinterpret_cast<const uchar *>(m_data.constData());
    const qint64 size = m_data.size();
    while (true) {
        if (m_entropy) {
            qint64 p = m_pos;
            while (p < size && bytes[p] != 0xff)
                ++p;
            // When no 0xff is found, or the only one is the last byte held, m_pos keeps that spot
            // so the next piece re-reads the pair whole.
            if (p + 1 >= size) {
                m_pos = qMax(m_pos, p);
                return;
            }
            const uchar marker = bytes[p + 1];
            // A zero after 0xff is byte stuffing, and restart markers belong to the scan, so scan
            // data continues after the pair.
            if (marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7)) {
                m_pos = p + 2;
            } else if (marker == 0xff) {
                m_pos = p + 1;
            } else {
                m_entropy = false;
                m_pos = p;
            }
            continue;
        }
        if (m_pos + 2 > size)
            return;
        if (bytes[m_pos] != 0xff) {
            m_format = Format::Other;
            return;
        }
        const uchar marker = bytes[m_pos + 1];
        if (marker == 0xff) {
            ++m_pos;
            continue;
        }
        if (marker == 0xd9) {
            m_complete = true;
            return;
        }
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            m_pos += 2;
            continue;
        }
        if (m_pos + 4 > size)
            return;
        // The length counts its own two bytes but not the marker: FF E0 00 10 at m_pos moves m_pos
        // on by 18.
        const quint16 length = bigEndian16(m_data, m_pos + 2);
        if (length < 2) {
            m_format = Format::Other;
            return;
        }
        m_pos += 2 + length;
        if (marker == 0xda)
            m_entropy = true;
        if (m_pos > size)
            return;
    }
}

// RIFF carries the size of everything after its first eight bytes.
void AgentReply::scanWebp()
{
    const quint32 riffSize =
        qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(m_data.constData() + 4));
    if (m_data.size() >= qint64(riffSize) + 8)
        m_complete = true;
}
