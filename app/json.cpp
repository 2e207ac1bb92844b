/*
 * Converts JSON text to QVariant trees and back. Reader walks the text with one cursor, m_pos:
 * peek() classifies the token ahead without moving, next() consumes it, and value() dispatches to
 * object, array, string and number, which recurse with a depth count capped at Json::maxDepth. The
 * writer mirrors this: write() dispatches on the variant's type to writeMap, writeList,
 * writeDouble or escaped, each appending to an output buffer and returning false to abandon the
 * whole result. Doubles are always written with a point so the reader reads them back as doubles.
 */
#include "app/json.h"

#include <QHash>
#include <QMap>
#include <QStringList>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace {

// None stands both for end of text and for an unrecognised character; every caller treats it as a
// syntax error.
enum class Token { None, ObjectOpen, ObjectClose, ArrayOpen, ArrayClose, Colon, Comma, String, Number, True, False, Null };

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

class Reader
{
public:
    explicit Reader(const QString &text) : m_text(text) {}

    // depth counts enclosing containers; object and array are handed depth + 1, so nesting deeper
    // than maxDepth fails here before recursing further.
    QVariant value(bool &ok, int depth)
    {
        if (depth > Json::maxDepth) {
            ok = false;
            return {};
        }
        switch (peek()) {
        case Token::String: return string(ok);
        case Token::Number: return number(ok);
        case Token::ObjectOpen: return object(ok, depth + 1);
        case Token::ArrayOpen: return array(ok, depth + 1);
        case Token::True: next(); return true;
        case Token::False: next(); return false;
        case Token::Null: next(); return QVariant();
        default: ok = false; return {};
        }
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size() && isBlank(m_text.at(m_pos)))
            ++m_pos;
    }

    // The length check comes first so mid() never reaches past the end; spelling must match
    // exactly, so "True" is not a literal.
    bool literalAt(int pos, QLatin1String word) const
    {
        return m_text.size() - pos >= word.size() && QStringView(m_text).mid(pos, word.size()) == word;
    }

    // The token at the current position; *end is where it stops.
    Token tokenAt(int *end)
    {
        skipBlanks();
        // *end tells next() where to move: pos + 1 for a single character, the word's length for a
        // literal, and pos itself for None, so a failing next() does not advance.
        int pos = m_pos;
        *end = pos;
        if (pos >= m_text.size())
            return Token::None;
        const QChar c = m_text.at(pos);
        *end = pos + 1;
        switch (c.unicode()) {
        case '{': return Token::ObjectOpen;
        case '}': return Token::ObjectClose;
        case '[': return Token::ArrayOpen;
        case ']': return Token::ArrayClose;
        case ':': return Token::Colon;
        case ',': return Token::Comma;
        case '"': return Token::String;
        default: break;
        }
        // Only the first character decides that a number starts; number() collects the rest of it.
        if (c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return Token::Number;
        static const struct { QLatin1String word; Token token; } words[] = {
            {QLatin1String("true"), Token::True}, {QLatin1String("false"), Token::False}, {QLatin1String("null"), Token::Null}};
        for (const auto &w : words) {
            if (literalAt(pos, w.word)) {
                *end = pos + int(w.word.size());
                return w.token;
            }
        }
        *end = pos;
        return Token::None;
    }

    Token peek()
    {
        int end;
        return tokenAt(&end);
    }

    Token next()
    {
        int end;
        const Token t = tokenAt(&end);
        m_pos = end;
        return t;
    }

    // Entered with the cursor on '{'. Stray commas are skipped wherever they stand, so {,"a":1,,}
    // gives one member; a repeated key keeps its last value because insert() replaces.
    QVariant object(bool &ok, int depth)
    {
        next();
        QVariantMap map;
        for (;;) {
            switch (peek()) {
            case Token::None: ok = false; return {};
            case Token::Comma: next(); continue;
            case Token::ObjectClose: next(); return map;
            default: break;
            }
            const QString name = string(ok);
            if (!ok)
                return {};
            // next() consumes whatever token follows the key, so anything but a colon fails the
            // whole parse.
            if (next() != Token::Colon) {
                ok = false;
                return {};
            }
            const QVariant v = value(ok, depth);
            if (!ok)
                return {};
            map.insert(name, v);
        }
    }

    QVariant array(bool &ok, int depth)
    {
        next();
        QVariantList list;
        for (;;) {
            switch (peek()) {
            case Token::None: ok = false; return {};
            case Token::Comma: next(); continue;
            case Token::ArrayClose: next(); return list;
            default: break;
            }
            const QVariant v = value(ok, depth);
            if (!ok)
                return {};
            list.append(v);
        }
    }

    // Decodes escapes into s up to the closing quote; running out of text first, including right
    // after a backslash, sets ok to false.
    QString string(bool &ok)
    {
        skipBlanks();
        ++m_pos; // the opening quote, whatever character stands there
        QString s;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('"'))
                return s;
            if (c != QLatin1Char('\\')) {
                s.append(c);
                continue;
            }
            if (m_pos >= m_text.size())
                break;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case '"': s.append(QLatin1Char('"')); break;
            case '\\': s.append(QLatin1Char('\\')); break;
            case '/': s.append(QLatin1Char('/')); break;
            case 'b': s.append(QLatin1Char('\b')); break;
            case 'f': s.append(QLatin1Char('\f')); break;
            case 'n': s.append(QLatin1Char('\n')); break;
            case 'r': s.append(QLatin1Char('\r')); break;
            case 't': s.append(QLatin1Char('\t')); break;
            case 'u': {
                if (m_text.size() - m_pos < 4) {
                    ok = false;
                    return {};
                }
                // Text that is not hexadecimal reads as 0, as the service has always had it.
                const ushort unit = ushort(QStringView(m_text).mid(m_pos, 4).toUShort(nullptr, 16));
                s.append(QChar(unit));
                m_pos += 4;
                break;
            }
            default: break; // unknown escapes are dropped
            }
        }
        ok = false;
        return {};
    }

    // Picks the narrowest type for the collected run: a point makes a double; otherwise negatives
    // try int then qlonglong, others uint then qulonglong, and text fitting none comes back as a
    // QString. Example: "-5" gives int -5, "4000000000" gives uint, and "1e5", lacking a point,
    // fails both integer conversions and returns the text "1e5".
    QVariant number(bool &ok)
    {
        skipBlanks();
        // The run stops at the first other character, so "12abc" yields 12 with the cursor left on
        // 'a'.
        static const QString chars = QStringLiteral("0123456789+-.eE");
        const int start = m_pos;
        while (m_pos < m_text.size() && chars.contains(m_text.at(m_pos)))
            ++m_pos;
        const QString text = m_text.mid(start, m_pos - start);
        bool converted = false;
        if (text.contains(QLatin1Char('.'))) {
            const double d = text.toDouble(&converted);
            // A malformed or out-of-range number must not turn into 0 or infinity.
            if (!converted || !std::isfinite(d)) {
                ok = false;
                return {};
            }
            return d;
        }
        if (text.startsWith(QLatin1Char('-'))) {
            const int i = text.toInt(&converted);
            if (converted)
                return i;
            const qlonglong l = text.toLongLong(&converted);
            if (converted)
                return l;
            return text;
        }
        const uint u = text.toUInt(&converted);
        if (converted)
            return u;
        const qulonglong ul = text.toULongLong(&converted);
        if (converted)
            return ul;
        return text;
    }

    // A reference to the caller's text: the Reader must not outlive the QString it was built from.
    const QString &m_text;
    int m_pos = 0;
};

QByteArray escaped(const QString &text)
{
    QString s = text;
    // Backslashes are doubled first, so the backslashes that later replacements insert are not
    // doubled again.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('"'), QLatin1String("\\\""));
    s.replace(QLatin1Char('\b'), QLatin1String("\\b"));
    s.replace(QLatin1Char('\f'), QLatin1String("\\f"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return '"' + s.toUtf8() + '"';
}

bool write(const QVariant &value, QByteArray &out, int depth);

// Serves both QVariantMap and QVariantHash; members follow iteration order, sorted by key for a
// map and unordered for a hash.
template <typename Map>
bool writeMap(const Map &map, QByteArray &out, int depth)
{
    QList<QByteArray> members;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QByteArray member = escaped(it.key()) + " : ";
        if (!write(it.value(), member, depth + 1))
            return false;
        members << member;
    }
    out += "{ " + members.join(", ") + " }";
    return true;
}

bool writeList(const QVariantList &list, QByteArray &out, int depth)
{
    QList<QByteArray> items;
    for (const QVariant &v : list) {
        QByteArray item;
        if (!write(v, item, depth + 1))
            return false;
        items << item;
    }
    out += "[ " + items.join(", ") + " ]";
    return true;
}

bool writeDouble(double d, QByteArray &out)
{
    if (!std::isfinite(d)) // JSON has no spelling for these
        return false;
    // The application object switches the C library to the user's locale, whose
    // decimal separator may be a comma; JSON always wants a point.
    static const locale_t cNumbers = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    // uselocale switches only this thread, and the previous locale is restored right after
    // snprintf; if newlocale failed, the current locale formats the number.
    const locale_t previous = cNumbers ? uselocale(cNumbers) : locale_t(nullptr);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.20g", d);
    if (cNumbers)
        uselocale(previous);
    QByteArray text(buffer);
    // The reader takes only numbers with a point as doubles ("1e+22" would
    // come back as text): every double gets one, before any exponent.
    if (!text.contains('.')) {
        // Example: 3 prints as "3" and becomes "3.0"; 1e25 prints as "1e+25" and becomes
        // "1.0e+25".
        const qsizetype exponent = text.indexOf('e');
        if (exponent < 0)
            text += ".0";
        else
            text.insert(exponent, ".0");
    }
    out += text;
    return true;
}

// An invalid variant becomes null; types without a case fall back to a 64-bit integer and then to
// a string when the variant converts, and anything else fails the whole serialization.
bool write(const QVariant &value, QByteArray &out, int depth)
{
    if (depth > Json::maxDepth)
        return false;
    if (!value.isValid()) {
        out += "null";
        return true;
    }
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::QVariantList: return writeList(value.toList(), out, depth);
    case QMetaType::QStringList: return writeList(value.toList(), out, depth);
    case QMetaType::QVariantHash: return writeMap(value.toHash(), out, depth);
    case QMetaType::QVariantMap: return writeMap(value.toMap(), out, depth);
    case QMetaType::QString: out += escaped(value.toString()); return true;
    case QMetaType::QByteArray: out += escaped(QString::fromUtf8(value.toByteArray())); return true;
    case QMetaType::Double:
    case QMetaType::Float: return writeDouble(value.toDouble(), out);
    case QMetaType::Bool: out += value.toBool() ? "true" : "false"; return true;
    case QMetaType::ULongLong: out += QByteArray::number(value.toULongLong()); return true;
    default: break;
    }
    // int, uint and qlonglong have no case of their own and are written here as decimal integers.
    if (value.canConvert<qlonglong>()) {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (ok) {
            out += QByteArray::number(n);
            return true;
        }
    }
    if (value.canConvert<QString>()) {
        out += escaped(value.toString());
        return true;
    }
    return false;
}

} // namespace

namespace Json {

// Only the first value is read and what follows is never looked at, so "1 2" parses as 1.
QVariant parse(const QString &text, bool &success)
{
    success = true;
    if (text.isNull())
        return QVariant();
    Reader reader(text);
    QVariant result = reader.value(success, 0);
    if (!success)
        return QVariant();
    return result;
}

QByteArray serialize(const QVariant &value)
{
    QByteArray out;
    if (!write(value, out, 0))
        return QByteArray();
    return out;
}

} // namespace Json
