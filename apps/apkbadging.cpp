#include "apps/apkbadging.h"

#include <QRegularExpression>

namespace {

// aapt writes ' as \' and \ as \\ inside its quotes, and line breaks as \n.
QString unescape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(++i);
            out += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// Whether the quote at index closes a value: Debian's aapt leaves quotes
// inside values unescaped, so a closing quote is the one followed by the end
// of the line or by the next key='.
bool closesValue(const QString &line, int index)
{
    static const QRegularExpression nextKey(QStringLiteral("^\\s+[A-Za-z][A-Za-z0-9_-]*='"));
    const QStringView rest = QStringView(line).mid(index + 1);
    return rest.trimmed().isEmpty() || nextKey.match(rest).hasMatch();
}

// The text from valueStart up to its closing quote, escapes honoured.
QString quotedAfter(const QString &line, int valueStart)
{
    QString raw;
    for (int i = valueStart; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            raw += c;
            raw += line.at(++i);
            continue;
        }
        if (c == QLatin1Char('\'') && closesValue(line, i))
            return unescape(raw);
        raw += c;
    }
    return unescape(raw); // no closing quote: take what is there
}

int densityOf(const QString &line)
{
    // application-icon-160:'...'
    const int dash = line.lastIndexOf(QLatin1Char('-'), line.indexOf(QLatin1Char(':')));
    return line.mid(dash + 1, line.indexOf(QLatin1Char(':')) - dash - 1).toInt();
}

} // namespace

QString ApkBadging::quotedValue(const QString &line, const QString &key)
{
    // key must start the line or follow a blank, so "name=" never matches "versionName=".
    const QString needle = key + QLatin1String("='");
    int from = 0;
    for (;;) {
        const int at = line.indexOf(needle, from);
        if (at < 0)
            return QString();
        if (at == 0 || line.at(at - 1).isSpace() || line.at(at - 1) == QLatin1Char(':'))
            return quotedAfter(line, at + needle.size());
        from = at + 1;
    }
}

ApkBadging ApkBadging::parse(const QString &output)
{
    ApkBadging result;
    if (output.trimmed().isEmpty())
        return result;
    // aapt's own errors start a line; a label may well hold the word.
    static const QRegularExpression error(QStringLiteral("^ERROR"), QRegularExpression::MultilineOption);
    if (error.match(output).hasMatch())
        return result;

    QString applicationLabel;
    // The interface is Chinese: a label for mainland China, else any Chinese one, else the default.
    QString labelZhCn;
    QString labelZh;
    QString applicationIcon;
    QString densityIcon;
    int bestDensity = -1;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("package:"))) {
            result.packageName = quotedValue(line, QStringLiteral("name"));
            result.versionCode = quotedValue(line, QStringLiteral("versionCode"));
            result.versionName = quotedValue(line, QStringLiteral("versionName"));
        } else if (line.startsWith(QLatin1String("application-label:'"))) {
            result.label = quotedAfter(line, int(qstrlen("application-label:'")));
        } else if (line.startsWith(QLatin1String("application-label-zh-CN:'"))) {
            labelZhCn = quotedAfter(line, int(qstrlen("application-label-zh-CN:'")));
        } else if (line.startsWith(QLatin1String("application-label-zh:'"))) {
            labelZh = quotedAfter(line, int(qstrlen("application-label-zh:'")));
        } else if (line.startsWith(QLatin1String("application-icon-"))) {
            const int colon = line.indexOf(QLatin1String(":'"));
            const int density = densityOf(line);
            if (colon > 0 && density > bestDensity) {
                bestDensity = density;
                densityIcon = quotedAfter(line, colon + 2);
            }
        } else if (line.startsWith(QLatin1String("application:"))) {
            applicationLabel = quotedValue(line, QStringLiteral("label"));
            applicationIcon = quotedValue(line, QStringLiteral("icon"));
        }
    }
    if (result.label.isEmpty())
        result.label = applicationLabel;
    if (!labelZh.isEmpty())
        result.label = labelZh;
    if (!labelZhCn.isEmpty())
        result.label = labelZhCn;
    result.icon = applicationIcon.isEmpty() ? densityIcon : applicationIcon;
    result.valid = !result.packageName.isEmpty();
    return result;
}
