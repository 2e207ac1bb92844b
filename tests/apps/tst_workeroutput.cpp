/*
 * Feeds recorded tool replies and sample inputs to the static helpers of the install, uninstall,
 * app info and store workers, and checks what they conclude, so no phone is needed. Each data slot
 * pairs an input with its expected result, and the matching slot runs every row through one helper
 * with QFETCH and QTEST. The install rows check that text echoed in an APK path never sways the
 * verdict. The command test checks that arguments are built as a list. The pull test checks that
 * pulled files stay inside the data folder's pull area.
 */
#include "apps/appinfogenprocess.h"
#include "apps/threadapps.h"
#include "apps/threadinstall.h"
#include "apps/threaduninstall.h"
#include "app/paths.h"
#include "device/toolcommands.h"
#include "support/testmain.h"

#include <QFileInfo>

// How the workers read the tools' replies, without a phone.
class TestWorkerOutput : public QObject
{
    Q_OBJECT

private slots:
    void installOutcome_data()
    {
        QTest::addColumn<QString>("output");
        // The outcome is kept as an int so installOutcome can compare it with
        // int(classify(output)).
        QTest::addColumn<int>("outcome");
        using O = ThreadInstall::Outcome;
        QTest::newRow("success") << "\tpkg: /data/local/tmp/a.apk\nSuccess\n" << int(O::Success);
        QTest::newRow("exists") << "adb: failed to install a.apk: Failure [INSTALL_FAILED_ALREADY_EXISTS]\n" << int(O::AlreadyExists);
        QTest::newRow("storage") << "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]" << int(O::StorageFull);
        // A failed copy to the phone's temporary folder counts as full storage even though it
        // carries no INSTALL_FAILED code.
        QTest::newRow("copy") << "adb: error: failed to copy 'a.apk' to '/data/local/tmp/a.apk': no space" << int(O::StorageFull);
        QTest::newRow("other") << "Failure [INSTALL_PARSE_FAILED_NOT_APK]" << int(O::Failed);
        // An empty reply is a failure, never a success.
        QTest::newRow("nothing") << "" << int(O::Failed);
        // adb echoes the APK path: only the phone's own answer decides.
        QTest::newRow("success in the path")
            << "\tpkg: /data/local/tmp/success_story.apk\nFailure [INSTALL_PARSE_FAILED_NOT_APK]\n" << int(O::Failed);
        // A streamed install echoes the host path before the failure, so "success" in that path
        // must not count.
        QTest::newRow("success in the streamed path")
            << "Performing Streamed Install\nadb: failed to install /home/u/success_story.apk: "
               "Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk version #30]\n" << int(O::Failed);
        QTest::newRow("streamed success") << "Performing Streamed Install\nSuccess\n" << int(O::Success);
        QTest::newRow("success with carriage return") << "\tpkg: /data/local/tmp/a.apk\r\nSuccess\r\n" << int(O::Success);
        QTest::newRow("streamed exists")
            << "Performing Streamed Install\nadb: failed to install /tmp/a.apk: Failure [INSTALL_FAILED_ALREADY_EXISTS: "
               "Attempt to re-install com.a without first uninstalling.]\n" << int(O::AlreadyExists);
        // Here the failure marker sits only in the echoed path and the phone answers Success, so
        // the result is Success.
        QTest::newRow("failure named in the path")
            << "\tpkg: /data/local/tmp/Failure [INSTALL_FAILED_ALREADY_EXISTS].apk\nSuccess\n" << int(O::Success);
        QTest::newRow("streamed storage")
            << "adb: failed to install /tmp/a.apk: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n" << int(O::StorageFull);
        // "Unknown option -s" means the phone refused the memory-card flag, which installCommand
        // adds as "-s" after "install".
        QTest::newRow("memory card option refused, streamed")
            << "Performing Streamed Install\nadb: failed to install /tmp/a.apk: java.lang.IllegalArgumentException: Unknown option -s\n"
            << int(O::LocationRefused);
        QTest::newRow("memory card option refused, shell")
            << "java.lang.IllegalArgumentException: Unknown option -s\n" << int(O::LocationRefused);
        // The refusal text inside a path does not count; the real answer here is a plain parse
        // failure.
        QTest::newRow("refusal named in the path")
            << "adb: failed to install /tmp/Unknown option -s/a.apk: Failure [INSTALL_PARSE_FAILED_NOT_APK]\n" << int(O::Failed);
    }

    // failureReason returns the text inside the phone's own Failure brackets; for example, the
    // second reply yields "B", not the "A" from the path.
    void installFailureReason()
    {
        QCOMPARE(ThreadInstall::failureReason(QStringLiteral(
                     "adb: failed to install /x/Failure [A].apk: Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk]\n")),
                 QStringLiteral("INSTALL_FAILED_OLDER_SDK: Requires newer sdk"));
        QCOMPARE(ThreadInstall::failureReason(QStringLiteral("\tpkg: /data/local/tmp/Failure [A].apk\nFailure [B]\n")),
                 QStringLiteral("B"));
        QVERIFY(ThreadInstall::failureReason(QStringLiteral("Success\n")).isEmpty());
    }

    void installOutcome()
    {
        QFETCH(QString, output);
        QTEST(int(ThreadInstall::classify(output)), "outcome");
    }

    void installCommandIsArguments()
    {
        const PhoneHandle phone{QStringLiteral("0123456789ABCDEF"), QString()};
        // With both flags false, only the serial, "install" and the path are passed; the path with
        // a space stays one argument.
        const ToolCommand plain = ThreadInstall::installCommand(phone, QStringLiteral("/tmp/a b.apk"), false, false);
        QCOMPARE(plain.program, toolPath(QStringLiteral("adb")));
        QCOMPARE(plain.arguments, (QStringList{"-s", "0123456789ABCDEF", "install", "/tmp/a b.apk"}));
        // With both flags true, "-s" and then "-r" come between "install" and the path.
        const ToolCommand both = ThreadInstall::installCommand(phone, QStringLiteral("/tmp/x.apk"), true, true);
        QCOMPARE(both.arguments, (QStringList{"-s", "0123456789ABCDEF", "install", "-s", "-r", "/tmp/x.apk"}));
        // A relative name never reads as an option.
        const ToolCommand dash = ThreadInstall::installCommand(phone, QStringLiteral("-r.apk"), false, false);
        // The relative name "-r.apk" is made absolute, so it starts with '/' and cannot be read as
        // an option.
        QVERIFY(dash.arguments.last().startsWith(QLatin1Char('/')));
    }

    void uninstallOutcome_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        QTest::newRow("success") << "Success\n" << true << "";
        // The reason is the text between the brackets.
        QTest::newRow("bracketed") << "Failure [DELETE_FAILED_INTERNAL_ERROR]\n" << false << "DELETE_FAILED_INTERNAL_ERROR";
        // Without brackets, the whole line, less its newline, is the reason.
        QTest::newRow("no brackets") << "Failure\n" << false << "Failure";
        // An empty reply gets a fixed reason.
        QTest::newRow("empty") << "" << false << "no reply from adb";
        // Any other output is passed on as the reason, less its newline.
        QTest::newRow("adb error") << "adb: no devices/emulators found\n" << false << "adb: no devices/emulators found";
    }

    void uninstallOutcome()
    {
        QFETCH(QString, output);
        const ThreadUninstall::Result result = ThreadUninstall::classify(output);
        QTEST(result.ok, "ok");
        QTEST(result.reason, "reason");
    }

    void packageNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "com.example.bird" << true;
        QTest::newRow("underscore") << "com.ex_ample.b2" << true;
        QTest::newRow("option") << "-k" << false;
        QTest::newRow("shell") << "com.a;reboot" << false;
        QTest::newRow("empty") << "" << false;
        // A name with a hyphen, as an APK file name has, is refused, as are a leading dash, a
        // semicolon and an empty name.
        QTest::newRow("file name") << "com.a-1.apk" << false;
    }

    void packageNames()
    {
        QFETCH(QString, name);
        QTEST(ThreadUninstall::isPackageName(name), "valid");
    }

    void pullNamesAreOurs()
    {
        // The "../" in the device path must not lead outside the pull folder.
        const QString a = AppInfoGenProcess::pullPath(QStringLiteral("/data/app/../../../etc/x.apk"));
        const QString b = AppInfoGenProcess::pullPath(QStringLiteral("/system/app/x.apk"));
        QVERIFY(a != b);
        for (const QString &path : {a, b}) {
            // Both files sit directly in the data folder's "pull" subfolder, whatever the device
            // path.
            QCOMPARE(QFileInfo(path).absolutePath() + QLatin1Char('/'), dataFilePath(QStringLiteral("pull/")));
            QVERIFY(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^[0-9a-f]{40}\\.apk$"))));
        }
        // Failure is reported for a missing remote file and for output that is only adb's version
        // banner; the "file pulled" report passes.
        QVERIFY(AppInfoGenProcess::pullFailed(QStringLiteral("remote object '/data/app/x.apk' does not exist")));
        QVERIFY(AppInfoGenProcess::pullFailed(QStringLiteral("Android Debug Bridge version 1.0.41")));
        QVERIFY(!AppInfoGenProcess::pullFailed(QStringLiteral("/data/app/x.apk: 1 file pulled.")));
    }

    void storePage()
    {
        // The version is the text after "Current Version:" up to the next tag, trimmed; a page
        // without the label gives an empty string.
        QCOMPARE(ThreadApps::storeVersionFromPage(QStringLiteral(
                     "<div>Current Version:</div> 2.3.1 <div class=x>")), QStringLiteral("2.3.1"));
        QVERIFY(ThreadApps::storeVersionFromPage(QStringLiteral("<html>nothing</html>")).isEmpty());
    }
};

LUMBRA_TEST_MAIN(TestWorkerOutput)
#include "tst_workeroutput.moc"
