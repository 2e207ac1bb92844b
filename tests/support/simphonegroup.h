#pragma once
// Several simulated phones on this process's adb server at once, each its own
// device with its own model; the profiles take turns, so a group of two or
// more covers every profile.
//
//   AdbServer adb;
//   SimPhoneGroup phones(4);               // models "Group Phone 1" ... "Group Phone 4"
//   QVERIFY(phones.waitAttached());
//   phones.at(2).unplug();
//   phones.serials();                      // in start order
//   phones.add("Late Phone");              // one more, plugged in later
#include "simphone.h"

#include <QStringList>
#include <memory>
#include <vector>

class SimPhoneGroup
{
public:
    // count phones named modelName(i); extraArguments go to every phone.
    explicit SimPhoneGroup(int count, const QStringList &extraArguments = {});
    SimPhoneGroup(const SimPhoneGroup &) = delete;
    SimPhoneGroup &operator=(const SimPhoneGroup &) = delete;

    static QString modelName(int index) { return QStringLiteral("Group Phone %1").arg(index + 1); }

    // Starts one more phone with the given model (and the next profile).
    SimPhone &add(const QString &model, const QStringList &extraArguments = {});

    int count() const { return int(m_phones.size()); }
    SimPhone &at(int index) { return *m_phones.at(size_t(index)); }
    QString model(int index) const { return m_models.at(index); }
    QString profile(int index) const;
    QStringList serials() const;
    QStringList models() const { return m_models; }
    // Every phone runs.
    bool isRunning() const;
    // Every phone is listed in the given state (the limit is for all together).
    bool waitAttached(int timeoutMs = 30000, const QString &state = QStringLiteral("device")) const;

private:
    std::vector<std::unique_ptr<SimPhone>> m_phones;
    QStringList m_models;
};
