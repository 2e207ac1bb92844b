/*
 * Turns a stored hotkey text into a QKeySequence by renaming only its last "+" part: "Alt+PageUp"
 * becomes "Alt+PgUp" before it is parsed as PortableText.
 */
#include "prefs/hotkeytext.h"

#include <QStringList>

QKeySequence hotKeySequence(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('+'));
    if (!parts.isEmpty()) {
        QString &key = parts.last();
        if (key == QLatin1String("PageUp"))
            key = QStringLiteral("PgUp");
        else if (key == QLatin1String("PageDown"))
            key = QStringLiteral("PgDown");
    }
    return QKeySequence(parts.join(QLatin1Char('+')), QKeySequence::PortableText);
}
