#include "app/logging.h"
#include "app/paths.h"
#include "app/qttranslations.h"
#include "app/settings.h"
#include "app/startup.h"
#include "window/uninstall.h"
#include "app/weblog.h"
#include "apps/threadapps.h"
#include "device/devicelistquery.h"
#include "device/phone.h"
#include "device/phonelist.h"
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

// For "--serial" and "--all-phones": whether the phones named are there to
// install on, by the adb server's own list. *error says why not; a server
// that does not answer leaves the judgement to the program.
static bool phonesToInstallOnListed(const StartupRequest &request, QString *error)
{
    const auto devices = DeviceListQuery::fetch(adbServerPort(), 3000);
    if (!devices)
        return true;
    PhoneList list;
    list.update(*devices);
    return !list.installTargets(request.serial, request.allPhones, error).isEmpty();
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
    if (!request.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", request.error.toLocal8Bit().constData());
        return 2;
    }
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
    case StartupRequest::InstallOnPhones: {
        QString error;
        if (!phonesToInstallOnListed(request, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 2;
        }
        if (!running)
            break;
        const bool handed = request.allPhones
            ? instance.send(SingleInstance::InstallFilesOnAllPhones, request.apkFiles)
            : instance.send(SingleInstance::InstallFilesOnPhone, request.apkFiles, 3000, request.serial);
        if (!handed) {
            std::fprintf(stderr, "%s\n", "无法把文件交给正在运行的手机助手，请稍后再试。");
            return 1;
        }
        break;
    }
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
    if (request.which == StartupRequest::InstallOnPhones)
        window->installFilesOnPhones(request.serial, request.allPhones, request.apkFiles);
    else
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
