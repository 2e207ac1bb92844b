#pragma once
// Every device the adb server lists, with the state it is in and, once read,
// its model; and which of them the user works with. Pure: the tracking feeds
// it the server's lists, the window asks it what to show.
#include "device/phonehandle.h"
#include "device/trackeddevice.h"

#include <QList>
#include <QMetaType>
#include <QString>

struct ListedPhone
{
    enum Usability {
        Usable,
        // Recovery and other modes: listed and reachable, but no apps run.
        OtherMode,
        Unauthorized,
        NoPermissions,
        Offline,
    };

    PhoneHandle handle;
    // The server's state text, as listed.
    QString adbState;
    Usability usability = Offline;

    // Apps can be installed and listed.
    bool isUsable() const { return usability == Usable; }
    // Commands reach it (usable, or in recovery and similar modes).
    bool isReachable() const { return usability == Usable || usability == OtherMode; }
    bool operator==(const ListedPhone &o) const
    {
        return handle.serial == o.handle.serial && handle.model == o.handle.model && adbState == o.adbState;
    }
};

class PhoneList
{
public:
    // Takes a new list from the server: models read before stay with the
    // phones still listed, and the choice follows the rule of chooseAfter.
    // Returns whether anything shown changed.
    bool update(const QList<TrackedDevice> &devices);
    // The model read for a listed phone; false when it is not listed or
    // already has this model.
    bool setModel(const QString &serial, const QString &model);
    // The user's choice; false when no such phone is listed.
    bool choose(const QString &serial);

    const QList<ListedPhone> &phones() const { return m_phones; }
    int count() const { return int(m_phones.size()); }
    QString chosenSerial() const { return m_chosen; }
    // The chosen phone; an invalid handle when nothing is listed.
    ListedPhone chosen() const { return find(m_chosen); }
    // The listed phone with that serial; an entry with an empty serial when none.
    ListedPhone find(const QString &serial) const;
    bool contains(const QString &serial) const;
    // The phones an install can go to, in list order.
    QList<PhoneHandle> usablePhones() const;

    // The phones an install asked for from outside goes to: the phone with
    // that serial, or every usable one when allPhones. Empty, with *error
    // saying why in Chinese, when there is none to install on.
    QList<PhoneHandle> installTargets(const QString &serial, bool allPhones, QString *error) const;

    static ListedPhone::Usability usabilityOf(const QString &adbState);
    // Which phone is chosen once the server lists `now`, when `before` was
    // listed and `chosen` was chosen. The choice stays with its phone while
    // that is listed, so a phone plugged in later never takes it away. When
    // the chosen phone has left: the next reachable one after it in the old
    // order, else any reachable one, else the first listed (whose help then
    // shows). Empty when nothing is listed.
    static QString chooseAfter(const QList<ListedPhone> &before, const QList<ListedPhone> &now,
                               const QString &chosen);

    // The state as the user reads it ("可用", "未授权", ...).
    static QString stateText(ListedPhone::Usability usability);
    // One line for the phone: its model (or "手机" while it is unknown) and serial.
    static QString title(const ListedPhone &phone);
    // For a phone that cannot be used: what to do, in a few words.
    static QString helpTitle(const ListedPhone &phone);
    // For a phone that cannot be used: what is wrong and what to do (plain text).
    static QString helpText(const ListedPhone &phone);

private:
    QList<ListedPhone> m_phones;
    QString m_chosen;
};

Q_DECLARE_METATYPE(ListedPhone)
