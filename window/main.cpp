#include "app/logging.h"
#include "app/paths.h"
#include "app/qttranslations.h"
#include "app/settings.h"
#include "app/startup.h"
#include "window/uninstall.h"
#include "app/weblog.h"
#include "apps/threadapps.h"
#include "device/phone.h"
#include "downloads/webprofile.h"
#include "platform/singleinstance.h"
#include "window/drivercheck.h"
#include "window/handover.h"
#include "window/mainwindow.h"
#include "window/prefswiring.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {
// How long a scan before any window waits for a phone to be reported.
constexpr int phoneWaitMs = 5000;
} // namespace

// One scan of the phone's installed apps, before any window exists.
static void scanInstalledApps()
{
    qDebug("getapp: scanning installed apps");
    // The tracking names the attached phone within moments of its start.
    Phone &tracking = Phone::instance();
    tracking.startConnect();
    if (!tracking.isConnected()) {
        QEventLoop loop;
        QObject::connect(&tracking, &Phone::signalConnectionChanged, &loop, [&loop, &tracking] {
            if (tracking.isConnected())
                loop.quit();
        });
        QTimer::singleShot(phoneWaitMs, &loop, &QEventLoop::quit);
        if (!tracking.isConnected())
            loop.exec();
    }
    ThreadApps apps;
    apps.scan(tracking.handle());
}

// A first start that holds the lock but does not answer yet is still coming
// up: give it a moment rather than starting a second window beside it.
static bool findRunningInstance(const SingleInstance &instance, bool lockedHere)
{
    if (instance.findRunning())
        return true;
    if (lockedHere)
        return false;
    QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        QThread::msleep(100);
        if (instance.findRunning(500))
            return true;
    }
    return false;
}

int main(int argc, char *argv[])
{
    if (argc > 1 && isVersionRequest(QString::fromLocal8Bit(argv[1]))) {
        std::printf("lumbra %s\n", LUMBRA_VERSION);
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("qmx"));
    QCoreApplication::setApplicationName(QStringLiteral("lumbra"));
    QCoreApplication::setApplicationVersion(QSettings().value(QStringLiteral("version"), QStringLiteral("1010")).toString());
    // Every start begins a new log, also one that only hands its work over.
    QFile::remove(debugLogPath());
    prepareWebEngineLocale();

    QApplication app(argc, argv);
    // The sender needs the application object for its network access.
    WebLog::instance();
    SingleInstance instance;
    const bool lockedHere = instance.lock();

    QTranslator translator;
    if (translator.load(QStringLiteral(":/Resources/cn.qm")))
        app.installTranslator(&translator);
    installQtTranslations();

    StartupRequest request = parseCommandLine(app.arguments());
    request.apkFiles = absoluteApkPaths(request.apkFiles, QDir::currentPath());
    const bool running = findRunningInstance(instance, lockedHere);
    if (!request.firstArgument.isEmpty())
        qDebug("run program param:%s", qPrintable(request.firstArgument));

    switch (request.which) {
    case StartupRequest::Setup:
        Settings::instance()->saveChangeDo();
        return 0;
    case StartupRequest::Uninstall:
        return Uninstall::run(instance, running) ? 0 : 1;
    case StartupRequest::GetApp:
        scanInstalledApps();
        break;
    case StartupRequest::Install:
        if (running && !request.apkFiles.isEmpty())
            instance.send(SingleInstance::InstallFiles, request.apkFiles);
        break;
    default:
        break;
    }

    if (running) {
        instance.send(SingleInstance::ShowWindow);
        return 0;
    }

    qInstallMessageHandler(logMessageHandler);
    if (!instance.listen())
        qWarning("single-instance channel could not be opened; later starts will not find this one");

    installPreferenceHooks();
    auto *window = new MainWindow;
    DriverCheck::attach(window);
    HandOver::connect(instance, *window);
    for (const QString &file : request.apkFiles)
        emit window->fileDropped(file);
    if (request.minimized)
        window->showMinimized();
    else
        window->show();

    const int code = app.exec();
    instance.close();
    delete window;
    WebLog::instance().stop();
    return code;
}
