#pragma once
#include <QKeySequence>
#include <QString>

// The key sequence of a stored hotkey text ("Ctrl+Shift+V", "Alt+PageUp").
// The stored names "PageUp" and "PageDown" are Qt's "PgUp" and "PgDown".
QKeySequence hotKeySequence(const QString &text);
