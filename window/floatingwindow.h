#pragma once
// The floating window offered once quitting has begun: every other phone
// report shows it, the ones in between leave it as it is.
#include <QPointer>

class SuspendDlg;

class FloatingWindow
{
public:
    FloatingWindow() = default;
    ~FloatingWindow();
    FloatingWindow(const FloatingWindow &) = delete;
    FloatingWindow &operator=(const FloatingWindow &) = delete;

    // A phone report arrived after quitting began.
    void phoneReportOnExit();
    // The window shown last, or nullptr.
    SuspendDlg *dialog() const;

private:
    void show(bool show);

    QPointer<SuspendDlg> m_dialog;
    bool m_onExit = false;
};
