#pragma once
// Puts the settings dialog, the self-update and the system-wide hotkey into
// the main window's hooks. Call before the window is built.
void installPreferenceHooks();
