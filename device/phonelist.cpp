/*
 * Keeps the adb server's device list as ListedPhone entries, along with the serial the user has
 * chosen. update() rebuilds the list from each server snapshot. It carries over models that
 * setModel() stored earlier and moves the choice by chooseAfter(). setModel() and choose() change
 * the stored list and choice in place, and find() is the lookup the other queries build on. The
 * static helpers turn a phone's state into the Chinese text that the window and install errors
 * show.
 */
#include "device/phonelist.h"

#include "device/phoneaccessproblem.h"

bool PhoneList::update(const QList<TrackedDevice> &devices)
{
    QList<ListedPhone> now;
    for (const TrackedDevice &d : devices) {
        // A serial listed twice would be one phone shown twice.
        bool seen = false;
        for (const ListedPhone &p : now)
            seen = seen || p.handle.serial == d.serial;
        if (seen)
            continue;
        ListedPhone phone;
        phone.handle.serial = d.serial;
        // find() still searches the list from before this update, so a model read earlier stays
        // with its serial; a serial seen for the first time gets an empty model.
        phone.handle.model = find(d.serial).handle.model;
        phone.adbState = d.state;
        phone.usability = usabilityOf(d.state);
        now << phone;
    }
    const QString chosen = chooseAfter(m_phones, now, m_chosen);
    // Equality compares serial, model and state text; usability is left out because usabilityOf()
    // derives it from the state text alone. A choice that moved also counts as a change.
    const bool changed = now != m_phones || chosen != m_chosen;
    m_phones = now;
    m_chosen = chosen;
    return changed;
}

bool PhoneList::setModel(const QString &serial, const QString &model)
{
    // Only the first entry with that serial is updated; update() keeps serials unique, so there is
    // at most one.
    for (ListedPhone &p : m_phones) {
        if (p.handle.serial != serial)
            continue;
        if (p.handle.model == model)
            return false;
        p.handle.model = model;
        return true;
    }
    return false;
}

bool PhoneList::choose(const QString &serial)
{
    // An unlisted serial leaves the current choice as it was.
    if (!contains(serial))
        return false;
    m_chosen = serial;
    return true;
}

ListedPhone PhoneList::find(const QString &serial) const
{
    // An empty serial is never matched, so an empty m_chosen yields the default entry even if some
    // listed entry has an empty serial.
    if (!serial.isEmpty()) {
        for (const ListedPhone &p : m_phones) {
            if (p.handle.serial == serial)
                return p;
        }
    }
    return ListedPhone();
}

bool PhoneList::contains(const QString &serial) const
{
    return find(serial).handle.isValid();
}

QList<PhoneHandle> PhoneList::usablePhones() const
{
    QList<PhoneHandle> handles;
    for (const ListedPhone &p : m_phones) {
        if (p.isUsable())
            handles << p.handle;
    }
    return handles;
}

QList<PhoneHandle> PhoneList::installTargets(const QString &serial, bool allPhones, QString *error) const
{
    // error is written on every path, so it must point to a string; clearing it first leaves it
    // empty whenever targets are found.
    error->clear();
    if (allPhones) {
        const QList<PhoneHandle> phones = usablePhones();
        // With allPhones the serial is ignored, and a non-empty result never carries an error.
        if (phones.isEmpty())
            *error = QStringLiteral("没有可以安装的手机。请用USB连接手机并打开USB调试后再试。");
        return phones;
    }
    const ListedPhone phone = find(serial);
    if (!phone.handle.isValid()) {
        *error = QStringLiteral("没有找到序列号为“%1”的手机。\n"
                                "请确认手机已连接并打开了USB调试；可以用“adb devices”查看手机的序列号。")
                     .arg(serial);
        return {};
    }
    // A listed phone that cannot take installs is reported with its state and short help; for
    // example, an unauthorized phone gives 未授权 and the advice to allow USB debugging on the phone.
    if (!phone.isUsable()) {
        *error = QStringLiteral("序列号为“%1”的手机现在不能安装（%2）：%3。")
                     .arg(serial, stateText(phone.usability), helpTitle(phone));
        return {};
    }
    return {phone.handle};
}

ListedPhone::Usability PhoneList::usabilityOf(const QString &adbState)
{
    if (adbState == QLatin1String("device"))
        return ListedPhone::Usable;
    if (adbState == QLatin1String("unauthorized") || adbState == QLatin1String("authorizing"))
        return ListedPhone::Unauthorized;
    // Matched by prefix, so any text the server adds after these words still counts as this state.
    if (adbState.startsWith(QLatin1String("no permissions")))
        return ListedPhone::NoPermissions;
    if (adbState == QLatin1String("recovery") || adbState == QLatin1String("sideload")
        || adbState == QLatin1String("rescue") || adbState == QLatin1String("bootloader"))
        return ListedPhone::OtherMode;
    // "offline", "connecting" and anything newer servers may say.
    return ListedPhone::Offline;
}

QString PhoneList::chooseAfter(const QList<ListedPhone> &before, const QList<ListedPhone> &now,
                               const QString &chosen)
{
    if (now.isEmpty())
        return QString();
    // Returns a pointer into now, valid while now lives; nullptr when the serial is not there.
    const auto listedNow = [&now](const QString &serial) -> const ListedPhone * {
        for (const ListedPhone &p : now) {
            if (p.handle.serial == serial)
                return &p;
        }
        return nullptr;
    };
    if (!chosen.isEmpty() && listedNow(chosen))
        return chosen;

    // The chosen phone's position in the old list, or -1 when it was not listed there, which skips
    // the walk below.
    int from = -1;
    for (int i = 0; i < before.size(); ++i) {
        if (before.at(i).handle.serial == chosen)
            from = i;
    }
    if (from >= 0) {
        // Walks forward from that position with wrap-around, stopping short of the chosen entry
        // itself. Example: before A,B,C with B chosen, now A,C with C offline: step 1 looks at C,
        // which is not reachable; step 2 wraps to index 0, and A, being usable, is chosen.
        for (int step = 1; step < before.size(); ++step) {
            const ListedPhone *p = listedNow(before.at((from + step) % before.size()).handle.serial);
            if (p && p->isReachable())
                return p->handle.serial;
        }
    }
    for (const ListedPhone &p : now) {
        if (p.isReachable())
            return p.handle.serial;
    }
    return now.first().handle.serial;
}

QString PhoneList::stateText(ListedPhone::Usability usability)
{
    switch (usability) {
    case ListedPhone::Usable: return QStringLiteral("可用");
    // OtherMode also covers sideload, rescue and bootloader, yet it reads as recovery mode.
    case ListedPhone::OtherMode: return QStringLiteral("恢复模式");
    case ListedPhone::Unauthorized: return QStringLiteral("未授权");
    case ListedPhone::NoPermissions: return QStringLiteral("没有权限");
    case ListedPhone::Offline: return QStringLiteral("离线");
    }
    return QString();
}

QString PhoneList::title(const ListedPhone &phone)
{
    const QString model = phone.handle.model.trimmed();
    // Example: a model of only blanks trims to empty, so the title is 手机（serial）.
    return QStringLiteral("%1（%2）").arg(model.isEmpty() ? QStringLiteral("手机") : model, phone.handle.serial);
}

QString PhoneList::helpTitle(const ListedPhone &phone)
{
    switch (phone.usability) {
    case ListedPhone::Unauthorized: return QStringLiteral("请在手机上允许USB调试");
    case ListedPhone::NoPermissions: return QStringLiteral("没有访问手机的权限");
    case ListedPhone::Offline: return QStringLiteral("手机离线，请重新连接");
    case ListedPhone::OtherMode: return QStringLiteral("手机不在系统中，请重启手机");
    // Usable phones need no help, so they fall through to the empty string.
    case ListedPhone::Usable: break;
    }
    return QString();
}

QString PhoneList::helpText(const ListedPhone &phone)
{
    // Unauthorized phones take their text from PhoneAccessProblem, given the kind and the raw
    // state text; the text for the other states is written here.
    PhoneAccessProblem problem;
    problem.adbState = phone.adbState;
    switch (phone.usability) {
    case ListedPhone::Unauthorized:
        problem.kind = PhoneAccessProblem::Unauthorized;
        return problem.text();
    case ListedPhone::NoPermissions:
        return QStringLiteral("已检测到这部手机，但当前用户没有访问它的权限。\n"
                              "选择这部手机后点击“设置访问权限”，输入系统密码即可添加权限并重新连接。");
    case ListedPhone::Offline:
        return QStringLiteral("这部手机暂时没有响应（离线）。\n"
                              "请拔下数据线后重新连接；如果仍然离线，请重启手机。");
    case ListedPhone::OtherMode:
        return QStringLiteral("这部手机正处于恢复模式或刷机模式，不能安装和管理应用。\n"
                              "请重启手机进入系统后再使用。");
    case ListedPhone::Usable:
        break;
    }
    return QString();
}
