#pragma once
// Start with the session: a desktop entry "qmx" in the user's autostart folder.
#include <QString>

namespace Autostart {
// on: the entry starts program. off: the entry stays but is disabled.
bool apply(bool on, const QString &program);
QString entryPath();
// The text of the entry for program.
QString entryText(bool on, const QString &program);
// Whether an entry of this text starts program with the session.
bool startsProgram(const QString &entryText, const QString &program);
// Whether the session starts program now (what the settings dialog shows).
bool isOn(const QString &program);
// Why the entry cannot be written, for the user (Chinese), or empty.
QString blocker();
} // namespace Autostart
