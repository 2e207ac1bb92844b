#pragma once
#include <QDate>

// Whether the program should look for a newer version today. The reminder
// runs weekly, or every other day when the user asked for a daily reminder.
bool updateCheckDue(const QDate &lastCheck, const QDate &today, bool updateCheck, bool tipDaily);

// The date stored when no check was ever made.
QDate neverCheckedDate();

// Whether the recommendation pop-up is due at this tick of its 10 s timer
// (attempt counts from 1): as soon as a phone is connected, else after ten
// ticks without one.
bool recommendationDue(int attempt, bool phoneConnected);
