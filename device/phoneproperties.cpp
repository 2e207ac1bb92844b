/*
 * Holds one string per Key behind a mutex, so any thread can read or write; setValue() then
 * announces the change. parseLine() maps a getprop line to its Key by the bracketed names from
 * propertyName().
 */
#include "device/phoneproperties.h"

QString PhoneProperties::value(Key key) const
{
    if (key < 0 || key >= KeyCount)
        return QString();
    QMutexLocker lock(&m_mutex);
    return m_values[key];
}

void PhoneProperties::setValue(Key key, const QString &value)
{
    if (key < 0 || key >= KeyCount)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_values[key] = value;
    }
    // Emitted after the lock is released, so a slot that calls value() does not lock the mutex
    // twice. It fires even when the value did not change.
    emit changed(key, value);
}

void PhoneProperties::clear()
{
    for (int k = 0; k < KeyCount; ++k)
        setValue(Key(k), QString());
}

QString PhoneProperties::propertyName(Key key)
{
    switch (key) {
    case Model:
        return QStringLiteral("[ro.product.model]");
    case Baseband:
        return QStringLiteral("[ro.baseband]");
    case Bootloader:
        return QStringLiteral("[ro.bootloader]");
    case BuildDisplayId:
        return QStringLiteral("[ro.build.display.id]");
    case OperatorName:
        return QStringLiteral("[gsm.operator.alpha]");
    default:
        return QString();
    }
}

PhoneProperties::Key PhoneProperties::parseLine(const QString &line, QString *value)
{
    const QString text = line.trimmed();
    for (int k = 0; k < KeyCount; ++k) {
        const QString name = propertyName(Key(k));
        if (!text.startsWith(name))
            continue;
        QString v = text.mid(name.size());
        if (v.startsWith(QLatin1Char(':')))
            v.remove(0, 1);
        // Example: "[ro.baseband]: [abc]" leaves ": [abc]", then " [abc]", then " abc". Brackets
        // are removed anywhere in the value.
        v.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        // The blank after the colon and the line end are getprop's layout,
        // not part of the value.
        *value = v.trimmed();
        return Key(k);
    }
    return NoKey;
}
