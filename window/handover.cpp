/*
 * Routes each request from the single-instance channel to the matching main-window action: raise,
 * quit, install files, or install them on one phone or on all phones.
 */
#include "window/handover.h"

#include "platform/singleinstance.h"
#include "window/mainwindow.h"

#include <QTimer>

void HandOver::connect(SingleInstance &instance, MainWindow &window)
{
    // The raise is deferred 50 ms on the window's event loop and does not run inside the signal.
    QObject::connect(&instance, &SingleInstance::showRequested, &window,
                     [&window] { QTimer::singleShot(50, &window, &MainWindow::showTop); });
    QObject::connect(&instance, &SingleInstance::quitRequested, &window, &MainWindow::closeWindowSure);
    QObject::connect(&instance, &SingleInstance::installRequested, &window, &MainWindow::installFiles);
    QObject::connect(&instance, &SingleInstance::installOnPhoneRequested, &window,
                     [&window](const QString &serial, const QStringList &files) {
                         // Passes false, so the serial alone decides the target phone.
                         window.installFilesOnPhones(serial, false, files);
                     });
    QObject::connect(&instance, &SingleInstance::installOnAllPhonesRequested, &window,
                     [&window](const QStringList &files) { window.installFilesOnPhones(QString(), true, files); });
}
