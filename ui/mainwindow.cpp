/*
 * Keeps a file-level pointer to the most recently constructed MainWindow, and instance() returns
 * it. The destructor clears the pointer only while it still points at this window, so destroying
 * an older window leaves a newer one registered. installFiles emits fileDropped once per file in
 * list order and then restores the window through showTop, which calls showNormal.
 */
#include "ui/mainwindow.h"

// Placeholder until the window lands.
static MainWindow *theWindow = nullptr;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    theWindow = this;
}

MainWindow::~MainWindow()
{
    if (theWindow == this)
        theWindow = nullptr;
}

MainWindow *MainWindow::instance() { return theWindow; }
void MainWindow::showPage(int) {}
void MainWindow::driverInstalled() {}
void MainWindow::showAppListPlaceholder() {}
void MainWindow::openInGameView(const QString &) {}
void MainWindow::showTop() { showNormal(); }
void MainWindow::cancelTop() {}
void MainWindow::registHotKey() {}
void MainWindow::closeWindowSure() {}
void MainWindow::open(QString) {}
void MainWindow::installedAll() {}
void MainWindow::installFiles(const QStringList &files)
{
    for (const QString &f : files)
        emit fileDropped(f);
    showTop();
}
