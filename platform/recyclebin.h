#pragma once
// Moving a file to the user's recycle bin (trash).
#include <QString>

namespace RecycleBin {
// Blocking; call it off the GUI thread. *error gets the system's reason.
bool moveToRecycleBin(const QString &path, QString *error);
}
