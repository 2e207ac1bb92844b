#pragma once
// Start with the session: a desktop entry "qmx" in the user's autostart folder.
#include <QString>

namespace Autostart {
// on: the entry starts program. off: the entry stays but is disabled.
bool apply(bool on, const QString &program);
QString entryPath();
// The text of the entry for program.
QString entryText(bool on, const QString &program);
} // namespace Autostart
