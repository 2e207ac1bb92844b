#pragma once
// The connected phone's system properties that the program shows and reports:
// one process-wide set, empty until the first read, readable from any thread.
#include "app/singleton.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class PhoneProperties : public QObject, public Singleton<PhoneProperties>
{
    Q_OBJECT
    friend class Singleton<PhoneProperties>;

public:
    // In the order getprop lines are tested against them.
    enum Key { Model, Baseband, Bootloader, BuildDisplayId, OperatorName, KeyCount, NoKey = KeyCount };
    Q_ENUM(Key)

    static PhoneProperties &instance() { return Singleton<PhoneProperties>::instance(); }

    QString value(Key key) const;
    QString model() const { return value(Model); }
    QString baseband() const { return value(Baseband); }
    QString bootloader() const { return value(Bootloader); }
    QString buildDisplayId() const { return value(BuildDisplayId); }
    QString operatorName() const { return value(OperatorName); }
    void setValue(Key key, const QString &value);
    // Empties every value (tests; a new phone starts from the next read).
    void clear();

    // The getprop name of key, in brackets: "[ro.product.model]".
    static QString propertyName(Key key);
    // Which property a getprop line sets, and its value; NoKey when none.
    static Key parseLine(const QString &line, QString *value);

signals:
    // Emitted in the writer's thread.
    void changed(PhoneProperties::Key key, const QString &value);

private:
    PhoneProperties() = default;

    mutable QMutex m_mutex;
    QString m_values[KeyCount];
};
