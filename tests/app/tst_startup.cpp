/*
 * Runs the built program as a child process and checks what it does at startup. This covers the
 * parsed command line, the refusal of bad phone-install switches with exit status 2, the handing
 * of files or a raise request to a running instance, and the -setup and -uninst paths with their
 * effect on autostart and the APK association. The test often plays the running instance itself
 * through a SingleInstance listener, so children run while this thread keeps serving events. Every
 * child gets a private adb port and the offscreen platform. The last three slots depend on each
 * other's files and must run in the given order.
 */
#include "app/paths.h"
#include "device/toolcommands.h"
#include "app/startup.h"
#include "window/uninstall.h"
#include "platform/apkassociation.h"
#include "platform/autostart.h"
#include "platform/singleinstance.h"
#include "support/adbserver.h"
#include "support/ports.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

// Lets the enum be stored in a QTest data column and read with QFETCH.
Q_DECLARE_METATYPE(StartupRequest::Switch)

using lumbra::test::readText;
using lumbra::test::writeText;

namespace {

// The build-tree binary, which has no install record beside it.
const QString program = QStringLiteral(LUMBRA_BINARY_DIR "/bin/lumbra");

// A copy of the program as the install step leaves it: with its install record
// (only then does it take autostart and the APK association by itself) and the
// tools beside it.
QString installedProgram()
{
    // Static, so the folder and the copy live until the process exits and are made only once,
    // whichever slot asks first.
    static QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("lumbra"));
    if (!QFileInfo::exists(copy)) {
        QFile::copy(program, copy);
        // Owner-only permissions that include execute, so the copy can be started.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A link rather than a copy puts the build tree's tools next to the copy.
        QFile::link(QStringLiteral(LUMBRA_BINARY_DIR "/bin/tools"), folder.filePath(QStringLiteral("tools")));
        writeText(folder.filePath(QStringLiteral("lumbra.installed")), QStringLiteral("lumbra\n"));
    }
    return copy;
}

// A port nobody listens on, so "adb kill-server" in a child touches no real server.
const QString &adbPort()
{
    // Picked once, so every child and cleanupTestCase use the same port.
    static const QString port = QString::number(lumbra::test::freePort());
    return port;
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), adbPort());
    // Lets a window open without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The result of one child run; exitCode stays -1 for a crash or when the child was killed after a
// timeout.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

// Runs the program to its end while this thread keeps serving events (the
// test may be the running instance the child talks to).
Run runProgram(const QString &path, const QStringList &arguments, int timeoutMs = 30000,
               const QString &workingFolder = QString(), quint16 adbServerPortForChild = 0)
{
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    // A caller with its own adb server overrides the private port, so the child sees that server's
    // phones.
    if (adbServerPortForChild != 0)
        env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(adbServerPortForChild));
    child.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        child.setWorkingDirectory(workingFolder);
    // Waiting on the spy instead of waitForFinished keeps this thread's event loop running for the
    // listener.
    QSignalSpy done(&child, &QProcess::finished);
    child.start(path, arguments);
    Run run;
    // On a timeout the child is killed and the run is reported as unfinished, with errors left
    // empty.
    run.finished = done.wait(timeoutMs);
    if (!run.finished) {
        child.kill();
        child.waitForFinished(5000);
        return run;
    }
    // A crash is folded into -1, so it can never look like exit status 0 or 2.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // Standard error is read once, after the exit.
    run.errors = QString::fromUtf8(child.readAllStandardError());
    return run;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // A window started here may have brought up an adb server on the private port.
        QProcess::execute(toolPath(QStringLiteral("adb")), {QStringLiteral("-P"), adbPort(), QStringLiteral("kill-server")});
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<StartupRequest::Switch>("which");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<QStringList>("files");
        const QStringList none;
        // Each row gives the arguments after the program name, the expected switch, whether the
        // program starts minimized, and the files kept.
        QTest::newRow("no argument") << QStringList{} << StartupRequest::None << false << none;
        QTest::newRow("-min") << QStringList{"-min"} << StartupRequest::Min << true << none;
        // Switches match in any case, but only as the first argument.
        QTest::newRow("capital switch") << QStringList{"-MIN"} << StartupRequest::Min << true << none;
        // -getapp also starts minimized.
        QTest::newRow("-getapp") << QStringList{"-getapp"} << StartupRequest::GetApp << true << none;
        QTest::newRow("-uninst") << QStringList{"-uninst"} << StartupRequest::Uninstall << false << none;
        QTest::newRow("-setup") << QStringList{"-setup"} << StartupRequest::Setup << false << none;
        QTest::newRow("unknown") << QStringList{"-what"} << StartupRequest::None << false << none;
        QTest::newRow("switch only in first place") << QStringList{"x", "-min"} << StartupRequest::None << false << none;
        QTest::newRow("-install with file") << QStringList{"-install", "/a/b.apk"} << StartupRequest::Install << false
                                            << QStringList{"/a/b.apk"};
        QTest::newRow("-install alone") << QStringList{"-install"} << StartupRequest::Install << false << none;
        // A path counts only with a lower-case .apk ending, so two.APK is dropped.
        QTest::newRow("apk paths, case-sensitive ending") << QStringList{"/a/one.apk", "/a/two.APK", "/a/three.apk"}
            << StartupRequest::Install << false << QStringList{"/a/one.apk", "/a/three.apk"};
        // An upper-case package in first place still selects Install, although that file itself is
        // dropped.
        QTest::newRow("capital first apk still switches") << QStringList{"/a/ONE.APK", "/a/two.apk"}
            << StartupRequest::Install << false << QStringList{"/a/two.apk"};
        // .apk must be the end of the name.
        QTest::newRow(".apk inside the name") << QStringList{"/a/x.apk.bak"} << StartupRequest::Install << false << none;
        // The split-set endings .xapk, .apks and .apkm are accepted in lower case only.
        QTest::newRow("split sets") << QStringList{"/a/one.xapk", "/a/two.apks", "/a/three.apkm", "/a/four.XAPK"}
            << StartupRequest::Install << false << QStringList{"/a/one.xapk", "/a/two.apks", "/a/three.apkm"};
        QTest::newRow("set after an apk") << QStringList{"/a/one.apk", "/a/two.xapk"} << StartupRequest::Install << false
                                          << QStringList{"/a/one.apk", "/a/two.xapk"};
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(StartupRequest::Switch, which);
        QFETCH(bool, minimized);
        QFETCH(QStringList, files);
        const StartupRequest request = parseCommandLine(QStringList{QStringLiteral("lumbra")} + arguments);
        QCOMPARE(request.which, which);
        QCOMPARE(request.minimized, minimized);
        QCOMPARE(request.apkFiles, files);
        // firstArgument is the first argument lower-cased, or empty when there is none.
        QCOMPARE(request.firstArgument, arguments.value(0).toLower());
    }

    void phoneCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("allPhones");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("error");
        const QStringList none;
        // Everything after the serial is a file, and here an upper-case .APK is accepted, unlike
        // in the plain list above.
        QTest::newRow("one phone, two files") << QStringList{"--serial", "127.0.0.1:5555", "/a/one.apk", "b/二.APK"}
            << "127.0.0.1:5555" << false << QStringList{"/a/one.apk", "b/二.APK"} << QString();
        // The switch name matches in any case, while the serial is kept as typed.
        QTest::newRow("serial keeps its case") << QStringList{"--SERIAL", "emulator-5554", "x.apk"}
            << "emulator-5554" << false << QStringList{"x.apk"} << QString();
        QTest::newRow("every phone") << QStringList{"--all-phones", "/a/one.apk"}
            << QString() << true << QStringList{"/a/one.apk"} << QString();
        // With no serial, or a switch in its place, the request keeps no files and carries the
        // error text.
        QTest::newRow("serial missing") << QStringList{"--serial"} << QString() << false << none
            << "“--serial”后面需要手机的序列号（可用“adb devices”查看），例如：\nlumbra --serial 序列号 游戏.apk";
        QTest::newRow("a switch where the serial belongs") << QStringList{"--serial", "--all-phones", "x.apk"}
            << QString() << false << none
            << "“--serial”后面需要手机的序列号（可用“adb devices”查看），例如：\nlumbra --serial 序列号 游戏.apk";
        // A serial with no files still records the serial, with a different error.
        QTest::newRow("serial without files") << QStringList{"--serial", "SER"} << "SER" << false << none
            << "请在“--serial”后面给出要安装的APK文件。";
        QTest::newRow("every phone without files") << QStringList{"--all-phones"} << QString() << true << none
            << "请在“--all-phones”后面给出要安装的APK文件。";
        // One argument that is not a package rejects the whole list, even though a.apk is valid.
        QTest::newRow("a file that is no package") << QStringList{"--all-phones", "a.apk", "notes.txt"}
            << QString() << true << none << "“notes.txt”不是APK安装包，只能安装以 .apk 结尾的文件。";
    }
    void phoneCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, serial);
        QFETCH(bool, allPhones);
        QFETCH(QStringList, files);
        QFETCH(QString, error);
        const StartupRequest request = parseCommandLine(QStringList{QStringLiteral("lumbra")} + arguments);
        QCOMPARE(request.which, StartupRequest::InstallOnPhones);
        QCOMPARE(request.serial, serial);
        QCOMPARE(request.allPhones, allPhones);
        QCOMPARE(request.apkFiles, files);
        QCOMPARE(request.error, error);
        // Phone installs never start minimized.
        QVERIFY(!request.minimized);
    }

    // A script learns at once, by exit status 2 and a line on standard error,
    // that its command line cannot be followed: before any window, and
    // without handing anything to a running program.
    void phoneSwitchesRefusedBeforeAnyWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Each row gives a fragment expected on the child's standard error.
        QTest::newRow("serial missing") << QStringList{"--serial"} << "“--serial”后面需要手机的序列号";
        QTest::newRow("not a package") << QStringList{"--all-phones", "notes.txt"} << "“notes.txt”不是APK安装包";
        // The last two rows pass the argument checks and fail only at the phone lookup against the
        // server below.
        QTest::newRow("a serial no phone has") << QStringList{"--serial", "NO-SUCH-PHONE", "/tmp/x.apk"}
                                              << "没有找到序列号为“NO-SUCH-PHONE”的手机";
        QTest::newRow("every phone, none attached") << QStringList{"--all-phones", "/tmp/x.apk"}
                                                    << "没有可以安装的手机";
    }
    void phoneSwitchesRefusedBeforeAnyWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // A real server that lists no phone with that serial.
        AdbServer adb;
        QVERIFY(adb.isRunning());
        // A phone that is attached but unauthorized, so the server's device list is not empty.
        SimPhone phone({QStringLiteral("--state"), QStringLiteral("unauthorized")});
        QVERIFY(phone.waitAttached(15000, QStringLiteral("unauthorized")));
        // A running program that must not be handed anything.
        SingleInstance first;
        // Constructed with no name, as the program's own instance, so it is the running program
        // the child would hand requests to.
        QVERIFY(first.listen());
        QSignalSpy handed(&first, &SingleInstance::installOnPhoneRequested);
        QSignalSpy handedAll(&first, &SingleInstance::installOnAllPhonesRequested);
        // The child uses this server's port instead of the private one.
        const Run run = runProgram(program, arguments, 30000, QString(), adb.port());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.contains(error), qPrintable(run.errors));
        // Neither phone signal fired, so nothing was handed over before the refusal.
        QCOMPARE(handed.count() + handedAll.count(), 0);
    }

    void secondStartHandsApkPathsOver()
    {
        SingleInstance running;
        QVERIFY(running.listen());
        QSignalSpy install(&running, &SingleInstance::installRequested);
        QSignalSpy shown(&running, &SingleInstance::showRequested);
        // two.APK is dropped, as in the parser rows; the other two are handed over in their order.
        const Run run = runProgram(program, {QStringLiteral("/tmp/游戏 一.apk"), QStringLiteral("/tmp/two.APK"),
                                             QStringLiteral("/tmp/three.apk")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(install.count(), 1);
        QCOMPARE(install.first().first().toStringList(),
                 (QStringList{QStringLiteral("/tmp/游戏 一.apk"), QStringLiteral("/tmp/three.apk")}));
        // Handing files over also raises the running window, once.
        QCOMPARE(shown.count(), 1);
    }

    // The running instance works in a folder of its own: a path given relative
    // to the second start's folder reaches it as that file's absolute path.
    void secondStartHandsRelativePathsOverAbsolute()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SingleInstance running;
        QVERIFY(running.listen());
        QSignalSpy install(&running, &SingleInstance::installRequested);
        // sub/../ is resolved against the child's working folder, so the listener receives a clean
        // absolute path; an absolute path passes unchanged.
        const Run run = runProgram(program, {QStringLiteral("sub/../游戏 二.apk"), QStringLiteral("/tmp/x.apk")}, 30000,
                                   folder.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(install.count(), 1);
        QCOMPARE(install.first().first().toStringList(),
                 (QStringList{folder.filePath(QStringLiteral("游戏 二.apk")), QStringLiteral("/tmp/x.apk")}));
    }

    void secondStartOnlyRaisesTheFirst_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // None of these carries a file, so only a raise request is sent.
        QTest::newRow("no argument") << QStringList{};
        QTest::newRow("-install without file") << QStringList{"-install"};
        QTest::newRow("-MIN") << QStringList{"-MIN"};
    }
    void secondStartOnlyRaisesTheFirst()
    {
        QFETCH(QStringList, arguments);
        SingleInstance running;
        QVERIFY(running.listen());
        QSignalSpy install(&running, &SingleInstance::installRequested);
        QSignalSpy shown(&running, &SingleInstance::showRequested);
        const Run run = runProgram(program, arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(install.count(), 0);
    }

    void secondStartReachesARealFirstStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << QStringList{};
        QTest::newRow("-min") << QStringList{"-min"};
        QTest::newRow("-getapp") << QStringList{"-getapp"};
        QTest::newRow("-install without file") << QStringList{"-install"};
        QTest::newRow("apk path") << QStringList{"/tmp/first.apk"};
    }
    void secondStartReachesARealFirstStart()
    {
        QFETCH(QStringList, arguments);
        // A real program instance this time, not a listener inside the test.
        QProcess first;
        first.setProcessEnvironment(childEnvironment());
        first.start(program, arguments);
        QVERIFY(first.waitForStarted(10000));
        SingleInstance probe;
        // Polls until the child's channel answers, with each probe waiting at most 200 ms.
        QTRY_VERIFY_WITH_TIMEOUT(probe.findRunning(200), 20000);
        const Run second = runProgram(program, {QStringLiteral("/tmp/x.apk")});
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
        // The second start exits with 0 after handing over, and the first keeps running.
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    void setupAppliesOptionsAndExits()
    {
        SingleInstance running;
        QVERIFY(running.listen());
        QSignalSpy shown(&running, &SingleInstance::showRequested);
        // other.desktop owns the APK type before setup, so setup has an owner to back up.
        writeText(ApkAssociation::mimeappsPath(), QStringLiteral("[Default Applications]\n"
                                                                 "application/vnd.android.package-archive=other.desktop;\n"));
        // The installed copy is used because only a program with its install record takes
        // autostart and the association; the switch is given in upper case.
        const Run run = runProgram(installedProgram(), {QStringLiteral("-SETUP")});
        QVERIFY(run.finished); // a window would have kept it running
        QCOMPARE(run.exitCode, 0);
        // The log line shows the switch lower-cased.
        QVERIFY2(run.errors.contains(QStringLiteral("run program param:-setup")), qPrintable(run.errors));
        QCOMPARE(shown.count(), 0); // the running instance is not contacted
        QVERIFY(readText(Autostart::entryPath()).contains(QStringLiteral("Hidden=false")));
        QCOMPARE(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()),
                                                    QLatin1String(ApkAssociation::mimeType)),
                 QStringLiteral("qmx.File.apk.desktop;"));
    }

    // Runs after -setup: the association taken there is given back.
    void uninstallKeepsASharedProgramFolder()
    {
        SingleInstance running;
        QVERIFY(running.listen());
        QSignalSpy quit(&running, &SingleInstance::quitRequested);
        // A log file in the data folder, which the uninstall must remove.
        writeText(dataFilePath(QStringLiteral("debuglog.txt")), QStringLiteral("Debug: x\n"));
        const Run run = runProgram(program, {QStringLiteral("-uninst")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The running instance is told to quit for the uninstall.
        QCOMPARE(quit.count(), 1);
        QVERIFY2(QFileInfo::exists(program), "the build folder holds no install marker and must stay");
        QVERIFY(!QFileInfo::exists(dataFilePath(QStringLiteral("debuglog.txt"))));
        // The association taken by -setup goes back to other.desktop, and our desktop entry is
        // gone.
        QCOMPARE(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()),
                                                    QLatin1String(ApkAssociation::mimeType)),
                 QStringLiteral("other.desktop;"));
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
        // -setup above switched the start with the session on; an uninstalled
        // program no longer starts there.
        QVERIFY(readText(Autostart::entryPath()).contains(QStringLiteral("Hidden=true")));
    }

    // Runs after the test above: ".apk" belongs to other.desktop again. A running
    // instance takes the association at its start and saves its options again
    // when it quits for the uninstall; the association must stay given back.
    void uninstallOutlastsTheQuittingInstance()
    {
        const QString mime = QLatin1String(ApkAssociation::mimeType);
        QCOMPARE(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), mime),
                 QStringLiteral("other.desktop;"));
        // The uninstall above stored the association as off; a user turns it on again.
        {
            // Scoped so the QSettings object is destroyed, and its value written, before the child
            // starts and reads it.
            QSettings store(QStringLiteral("qmx"), QStringLiteral("lumbra"));
            store.setValue(QStringLiteral("related"), true);
        }
        QProcess first;
        first.setProcessEnvironment(childEnvironment());
        first.start(installedProgram(), {});
        QVERIFY(first.waitForStarted(10000));
        // Kills the child if any check below returns early, so no instance outlives the slot.
        auto stopFirst = qScopeGuard([&first] {
            if (first.state() != QProcess::NotRunning) {
                first.kill();
                first.waitForFinished(5000);
            }
        });
        SingleInstance probe;
        QTRY_VERIFY_WITH_TIMEOUT(probe.findRunning(200), 20000);
        // The started copy takes the association at its start because related is now on.
        QTRY_COMPARE_WITH_TIMEOUT(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), mime),
                                  QStringLiteral("qmx.File.apk.desktop;"), 20000);

        // The uninstall comes from the build-tree binary while the installed copy is running.
        const Run run = runProgram(program, {QStringLiteral("-uninst")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The running copy must quit by itself after the uninstall request.
        QTRY_COMPARE_WITH_TIMEOUT(first.state(), QProcess::NotRunning, 20000);
        // Checked only after that copy has quit, so a save made while it was quitting would show
        // up here.
        QCOMPARE(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), mime),
                 QStringLiteral("other.desktop;"));
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }
};

LUMBRA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
