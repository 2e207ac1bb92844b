/*
 * Pure rules that decide when an update check or the recommendation pop-up is due.
 */
#include "prefs/updatecheckrule.h"

bool updateCheckDue(const QDate &lastCheck, const QDate &today, bool updateCheck, bool tipDaily)
{
    if (!updateCheck)
        return false;
    const QDate last = lastCheck.isValid() ? lastCheck : neverCheckedDate();
    const qint64 days = last.daysTo(today);
    // Five days after the last check it is due only with tipDaily; after eight days it is due even
    // without it.
    return days >= 8 || (days >= 2 && tipDaily);
}

QDate neverCheckedDate() { return QDate(1982, 5, 5); }

bool recommendationDue(int attempt, bool phoneConnected)
{
    return phoneConnected || attempt > 10;
}
