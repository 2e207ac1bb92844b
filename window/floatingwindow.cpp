/*
 * Counts phone reports that arrive after quitting has begun; unless a hook takes them, every
 * second report replaces any earlier suspend dialog with a fresh one.
 */
#include "window/floatingwindow.h"

#include "widgets/suspenddlg.h"
#include "window/mainwindowhooks.h"

FloatingWindow::~FloatingWindow()
{
    // The floating window has no parent: it goes with the window.
    delete m_dialog;
}

SuspendDlg *FloatingWindow::dialog() const { return m_dialog; }

void FloatingWindow::phoneReportOnExit()
{
    // Flips on each report, so the first, third and fifth reports pass true and the ones between
    // pass false.
    m_onExit = !m_onExit;
    if (const auto &floating = MainWindowHooks::instance().floatingWindowOnExit)
        floating(m_onExit);
    else
        show(m_onExit);
}

void FloatingWindow::show(bool show)
{
    if (!show)
        return;
    // m_dialog is a QPointer, so a dialog already deleted elsewhere reads as nullptr here.
    delete m_dialog;
    m_dialog = new SuspendDlg;
    m_dialog->show();
}
