#pragma once
// One key combination that works while any program has the focus; emits
// activated() when pressed. Where the session allows no system-wide grab
// (Wayland), it falls back to a shortcut of the program's own windows.
#include <QKeySequence>
#include <QObject>

class GlobalShortcut : public QObject
{
    Q_OBJECT
public:
    // parent: the window whose shortcut stands in where no grab is possible.
    GlobalShortcut(const QKeySequence &sequence, QObject *parent = nullptr);
    ~GlobalShortcut() override;

    // Whether the combination is held system-wide.
    bool isRegistered() const { return m_registered; }
    QKeySequence sequence() const { return m_sequence; }

    // Whether this session lets a program take keys system-wide.
    static bool systemWideAvailable();
    // The X11 keysym of a Qt key (0 when it has none here).
    static quint32 x11KeySym(int qtKey);

signals:
    void activated();

private:
    class Private;
    Private *d = nullptr;
    QKeySequence m_sequence;
    bool m_registered = false;
};
