#pragma once
// JSON text to and from QVariant trees (maps, lists, strings, numbers,
// booleans). The reader is lenient in the ways the market service and the
// phone agent rely on (stray commas, trailing text) but fails cleanly on
// hostile input: nesting depth is bounded and nothing reads past the text.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace Json {

// success is set true on entry and false on any syntax error; the returned
// value must not be used then. A null text gives an invalid variant and
// success; an empty text is a failure.
QVariant parse(const QString &text, bool &success);

// UTF-8 text with the fixed spacing "{ k : v, ... }" / "[ a, b ]"; the empty
// byte array when the value, or anything inside it, cannot be written.
QByteArray serialize(const QVariant &value);

// The deepest nesting of arrays and objects parse() accepts.
constexpr int maxDepth = 512;

} // namespace Json
