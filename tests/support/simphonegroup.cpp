/*
 * Starts and owns several simulated phones. Each SimPhone sits behind a unique_ptr, so references
 * that add() and at() hand out stay valid as the vector grows. Each new phone's profile is chosen
 * by its position, cycling through SimPhone::profiles(). serials() and isRunning() walk the phones
 * in start order, and waitAttached() spreads one deadline over all of them.
 */
#include "simphonegroup.h"

#include <QDeadlineTimer>

SimPhoneGroup::SimPhoneGroup(int count, const QStringList &extraArguments)
{
    for (int i = 0; i < count; ++i)
        add(modelName(i), extraArguments);
}

SimPhone &SimPhoneGroup::add(const QString &model, const QStringList &extraArguments)
{
    // Phone n gets profile n modulo the profile count: with two profiles, phones 0 and 2 get the
    // first and phone 1 the second.
    const QString profile = SimPhone::profiles().at(m_phones.size() % SimPhone::profiles().size());
    m_phones.push_back(std::make_unique<SimPhone>(QStringList{QStringLiteral("--model"), model}
                                                  + SimPhone::profileArguments(profile) + extraArguments));
    m_models << model;
    return *m_phones.back();
}

QString SimPhoneGroup::profile(int index) const
{
    return SimPhone::profiles().at(index % SimPhone::profiles().size());
}

QStringList SimPhoneGroup::serials() const
{
    QStringList list;
    for (const auto &phone : m_phones)
        list << phone->serial();
    return list;
}

bool SimPhoneGroup::isRunning() const
{
    for (const auto &phone : m_phones) {
        if (!phone->isRunning())
            return false;
    }
    // An empty group does not count as running.
    return !m_phones.empty();
}

bool SimPhoneGroup::waitAttached(int timeoutMs, const QString &state) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (const auto &phone : m_phones) {
        // Each phone waits only for what remains of the shared deadline, but at least 1 ms, so a
        // late phone still gets one short check.
        if (!phone->waitAttached(int(qMax<qint64>(1, deadline.remainingTime())), state))
            return false;
    }
    return true;
}
