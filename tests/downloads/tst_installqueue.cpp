/*
 * Runs AppInstallForm, its ThreadInstall worker and MainWindow against peers that initTestCase
 * starts once: a real adb server, a MarketSim, and a SimPhone that init adds fresh for each test
 * and cleanup removes. Each test builds its own form and tells the Phone singleton about the sim
 * directly through connectPhone. Results are watched with a QSignalSpy on
 * ThreadInstall::installed, whose first argument is success and third the App. The queue files are
 * deleted before every test so no rows carry over, except where a test writes those files itself
 * to check restoring. The cn.qm translator is installed first because the texts compared here are
 * the translated ones.
 */
#include "app/settings.h"
#include "app/weblog.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "app/downloadsettings.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/queuefiles.h"
#include "downloads/installfaileddlg.h"
#include "downloads/installsuccessdlg.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "widgets/messagedlg.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTranslator>

// The install queue against the real adb server, the simulated phone and the
// market simulator: order, waiting for a phone, the install location, failure
// reasons, the hot download, restoring both lists, and the main window's part.
class TestInstallQueue : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    // Holds the adb server, the phones and the market simulator; started in initTestCase and
    // stopped in cleanupTestCase after Phone stops connecting.
    TestPeers peers;
    // Taken from peers once they have started; null before initTestCase.
    MarketSim *market = nullptr;
    // Replaced in every init and set back to null in cleanup after the phones are removed, so no
    // test sees the previous test's sim.
    SimPhone *phone = nullptr;
    // Built once for all tests: alpha at version code 1 with a non-ASCII label, beta at version
    // code 2; the labels compared later are the ones given here.
    QString apkA;
    QString apkB;

    // Stands in for device tracking by calling the Phone singleton's slot: a sim reports DEVICE
    // with its serial, null reports NO_DEVICE with an empty serial.
    static void connectPhone(SimPhone *sim)
    {
        Phone::instance().slotConnectionChanged(sim ? DEVICE : NO_DEVICE, sim ? sim->serial() : QString());
    }

    // Returns the first index at or after from whose command contains part, or -1. For example,
    // with ["pm setInstallLocation 1", "pm install x"], searching "pm install" gives 1 because the
    // first entry does not contain that text.
    int indexOf(const QStringList &commands, const QString &part, int from = 0)
    {
        for (int i = from; i < commands.size(); ++i) {
            if (commands.at(i).contains(part))
                return i;
        }
        return -1;
    }

    // The sim's state may list apps as an object keyed by package or as an array of objects with a
    // package field. Both forms give package names, and any other value gives an empty list.
    static QStringList installedPackages(SimPhone &sim)
    {
        const QJsonValue apps = sim.state().value(QStringLiteral("apps"));
        if (apps.isObject())
            return apps.toObject().keys();
        QStringList packages;
        for (const QJsonValue &v : apps.toArray())
            packages << v.toObject().value(QStringLiteral("package")).toString();
        return packages;
    }

    // The command lines of this process's adb clients that tell a phone where
    // installs go (others, the web view's helpers among them, do not count).
    static QStringList locationCommandsRunning()
    {
        // Only this process's children are looked at, so adb clients that belong to other
        // processes never count.
        QStringList found;
        // Every thread is walked because each /proc task lists only the children that thread
        // started; reading the main thread alone would miss clients started from worker threads.
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task + QStringLiteral("/children")));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            // The children file holds pids separated by spaces, possibly with a trailing
            // separator, hence the trimming and skipping of empty pieces.
            for (const QByteArray &pid : children.readAll().split(' ')) {
                if (pid.trimmed().isEmpty())
                    continue;
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
                if (!cmdline.open(QIODevice::ReadOnly))
                    continue;
                // cmdline separates arguments with NUL bytes; turning them into spaces lets the
                // substring checks match across arguments.
                const QString command = QString::fromUtf8(cmdline.readAll().replace('\0', ' '));
                // Matching "nstall" without regard to case catches both setInstallLocation and
                // install command lines.
                if (command.contains(QLatin1String("adb")) && command.contains(QLatin1String("nstall"), Qt::CaseInsensitive))
                    found << command;
            }
        }
        return found;
    }

    // Deletes both saved lists so a new form restores nothing from an earlier test.
    static void clearLists()
    {
        QFile::remove(QueueFiles::installingPath());
        QFile::remove(QueueFiles::installedPath());
    }

private slots:
    void initTestCase()
    {
        // Parented to the test object, so the translator lives for the whole run; a missing
        // resource fails here, before any compared text can.
        auto *translator = new QTranslator(this);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        QCoreApplication::installTranslator(translator);
        QVERIFY2(peers.start(TestPeers::Options::withMarket()), qPrintable(peers.error()));
        market = peers.market();
        apkA = builder.build({QStringLiteral("com.example.alpha"), QStringLiteral("Alpha 游戏"), 1, QStringLiteral("1.0"),
                              ApkBuilder::png(8, 8, Qt::red)});
        apkB = builder.build({QStringLiteral("com.example.beta"), QStringLiteral("Beta"), 2, QStringLiteral("2.0"),
                              ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY(!apkA.isEmpty() && !apkB.isEmpty());
        // Settings is a singleton shared by every form the tests create, so these values hold for
        // all tests in this file.
        Settings::instance()->installApk = true;
        Settings::instance()->recommend = false;
        Settings::instance()->update_check = false;
    }

    void init()
    {
        clearLists();
        // A new sim for each test, so earlier installs, logs and configured faults cannot leak in.
        phone = peers.addPhone();
        QVERIFY2(phone, qPrintable(peers.error()));
    }

    void cleanup()
    {
        // Disconnects before the sims go, so the Phone singleton does not keep the serial of a
        // removed phone.
        connectPhone(nullptr);
        peers.removePhones();
        phone = nullptr;
    }

    void cleanupTestCase()
    {
        // Phone stops connecting before the adb server goes away with the peers.
        Phone::instance().stopConnect();
        peers.stop();
    }

    void twoApksInOrderAndTheSameOneTwice()
    {
        // Connected first, so the worker can start as soon as rows arrive.
        connectPhone(phone);
        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        // Clears the sim's log so only this test's commands are in it.
        phone->resetLog();
        // The missing path yields no row, so the three-path drop queues only alpha and beta.
        form.fileDropped(QStringList{apkA, QStringLiteral("/nonexistent/x.apk"), apkB});
        // Dropping alpha again while it is queued adds no row (the count stays 2), yet a third
        // install result follows, so alpha is installed twice.
        form.fileDropped(apkA);
        QCOMPARE(form.installingList()->rowCount(), 2);
        // Index 2 is the page shown while rows exist; when the queue empties it goes back to 0,
        // checked at the end.
        QCOMPARE(form.stackedWidget()->currentIndex(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 3, 60000);
        QStringList labels;
        for (const auto &r : results) {
            // Argument 0 is the success flag and argument 2 the App as a QVariant.
            QVERIFY(r.at(0).toBool());
            labels << r.at(2).value<App>().appName;
        }
        // The order shows first-in-first-out: alpha, beta, then the repeated alpha.
        QCOMPARE(labels, (QStringList{QStringLiteral("Alpha 游戏"), QStringLiteral("Beta"), QStringLiteral("Alpha 游戏")}));
        QVERIFY(installedPackages(*phone).contains(QStringLiteral("com.example.alpha")));
        QVERIFY(installedPackages(*phone).contains(QStringLiteral("com.example.beta")));
        QTRY_COMPARE(form.installingList()->rowCount(), 0);
        // Three installs leave two rows: the repeat of alpha does not add a third.
        QCOMPARE(form.installedList()->rowCount(), 2);
        QVERIFY(!form.installedList()->rows().at(0)->installedTimeText().isEmpty());
        // The spy hears the worker at once; the form takes the last result
        // from its event queue, perhaps only after the list emptied.
        QTRY_VERIFY(form.successDialog()->isVisible());
        // The dialog names the last install, which is the repeated alpha.
        QTRY_COMPARE(form.successDialog()->appNameText(), QStringLiteral("Alpha 游戏"));
        QTRY_COMPARE(form.stackedWidget()->currentIndex(), 0); // the empty queue page
        // Retried because the form stops running only after it has handled the worker's last
        // result.
        QTRY_VERIFY(!form.isRunning());
    }

    void noPhoneWaitsThenLocationThenInstall()
    {
        // With no device, every dropped row has to wait.
        connectPhone(nullptr);
        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        phone->resetLog();
        form.fileDropped(apkA);
        form.fileDropped(apkB);
        QCOMPARE(form.installingList()->rowCount(), 2);
        QCOMPARE(form.installingList()->rows().at(0)->statusText(), QStringLiteral("请用USB数据线连接手机"));
        // Without a phone the worker never starts, so nothing can reach a phone later.
        QCoreApplication::processEvents();
        QVERIFY(!form.installWorker().isRunning());
        QCOMPARE(results.count(), 0);
        // No pm command reached the sim while it was disconnected.
        QCOMPARE(indexOf(phone->shellCommands(), QStringLiteral("pm ")), -1);

        connectPhone(phone);
        // Connecting alone is enough to start both waiting installs.
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 2, 60000);
        const QStringList shell = phone->shellCommands();
        const int location = indexOf(shell, QStringLiteral("pm setInstallLocation 1"));
        const int install = indexOf(shell, QStringLiteral("pm install"));
        // The location command must come before the first install; on failure the message lists
        // the shell commands joined by '|'.
        QVERIFY2(location >= 0 && install > location, qPrintable(shell.join(QLatin1Char('|'))));
        // The drop order survives the wait: alpha first, then beta.
        QCOMPARE(results.at(0).at(2).value<App>().appName, QStringLiteral("Alpha 游戏"));
        QCOMPARE(results.at(1).at(2).value<App>().appName, QStringLiteral("Beta"));
    }

    // A phone that holds the install-location command: the form going away
    // (the program quitting) ends the command instead of leaving an adb client,
    // which would start the adb server again once it was stopped for quitting.
    void locationCommandEndsWithTheForm()
    {
        // Makes the sim stall on the shell:pm service; faultStruck below reports when the stall
        // has taken hold.
        phone->config({{"fault", QJsonObject{{"service", "shell:pm"}, {"at", 0}, {"mode", "stall"}}}});
        // The guard clears the fault even when a check returns early, so the sim is normal again
        // before cleanup.
        const auto unstall = qScopeGuard([this] { phone->config({{"fault", QJsonObject()}}); });
        phone->resetLog();
        connectPhone(nullptr);
        // Built on the heap while disconnected, so the test decides exactly when it is destroyed;
        // the connect on the next line then makes it send the location command.
        auto *form = new AppInstallForm;
        connectPhone(phone);
        QTRY_VERIFY_WITH_TIMEOUT(phone->faultStruck(), 20000);
        // While the stall lasts, a child adb client with an install-location command line is
        // alive.
        QVERIFY(!locationCommandsRunning().isEmpty());
        QElapsedTimer clock;
        clock.start();
        delete form;
        // Deleting the form must return within 10 s, so its destructor ends the stalled command
        // instead of waiting for it.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("the form took %1 ms to go").arg(clock.elapsed())));
        QCOMPARE(locationCommandsRunning(), QStringList());
    }

    void failureShowsReason_data()
    {
        // Each row pairs a sim config that makes the install fail with the reason text that the
        // row, its tooltip, its note and the dialog must all show.
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QString>("reason");
        QTest::newRow("old android") << QJsonObject{{QStringLiteral("install_fail"),
                                                     QStringLiteral("INSTALL_FAILED_OLDER_SDK: Requires newer sdk")}}
                                     << QStringLiteral("手机的安卓版本太低，不能安装这个应用。");
        QTest::newRow("storage full") << QJsonObject{{QStringLiteral("storage_full"), true}}
                                      << QStringLiteral("手机存储空间不足，请清理空间后重试。");
    }

    void failureShowsReason()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QString, reason);
        // Configured before connecting, so the very first install already fails.
        phone->config(config);
        connectPhone(phone);
        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.fileDropped(apkB);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(!results.at(0).at(0).toBool());
        // A failed row stays in the installing list rather than moving on.
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *row = form.installingList()->rows().at(0);
        QTRY_COMPARE(row->statusText(), QStringLiteral("安装失败"));
        QCOMPARE(row->failureReason(), reason);
        QCOMPARE(row->toolTip(), reason);
        QCOMPARE(row->noteText(), reason);
        // On a failed row the pause button is shown; clicking it later retries the install.
        QVERIFY(!row->pauseButtonWidget()->isHidden());
        QVERIFY(form.failedDialog()->isVisible());
        QVERIFY2(form.failedDialog()->extraText().endsWith(reason), qPrintable(form.failedDialog()->extraText()));

        // Retry, with the phone mended.
        phone->config({{QStringLiteral("install_fail"), QString()}, {QStringLiteral("storage_full"), false}});
        row->pauseButtonWidget()->click();
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 2, 60000);
        QVERIFY(results.at(1).at(0).toBool());
        // The successful retry moves the row to the installed list.
        QTRY_COMPARE(form.installedList()->rowCount(), 1);
    }

    void finishedRowsFollowThePhoneModel()
    {
        connectPhone(phone);
        setPhoneModel(QStringLiteral("Model A"));
        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.fileDropped(apkA);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QTRY_COMPARE(form.installedList()->rowCount(), 1);
        setPhoneModel(QStringLiteral("Model A"));
        // Reading the same model again keeps the finished row.
        form.phoneModelRead();
        QCOMPARE(form.installedList()->rowCount(), 1);
        setPhoneModel(QStringLiteral("Model B"));
        // A different model empties the installed list, so finished rows are tied to the phone
        // they were installed on.
        form.phoneModelRead();
        QCOMPARE(form.installedList()->rowCount(), 0);
    }

    void restartRestoresBothListsInTheForm()
    {
        // No phone, so restored rows cannot move on to installing.
        connectPhone(nullptr);
        App paused;
        paused.appName = QStringLiteral("Paused");
        paused.version = QStringLiteral("1");
        paused.downloadUrl = market->url() + QStringLiteral("files/none.apk");
        // A partial download lies in the download folder; one elsewhere is not resumed.
        QDir().mkpath(DownloadSettings::instance()->downloadPath);
        paused.fileName = QDir(DownloadSettings::instance()->downloadPath).absoluteFilePath(QStringLiteral("partial.apk"));
        QFile partial(paused.fileName);
        QVERIFY(partial.open(QIODevice::WriteOnly));
        // 4096 bytes on disk against the entry's 10000 gives the 40 percent checked below (40.96,
        // shown as 40).
        partial.write(QByteArray(4096, 'x'));
        partial.close();
        App done;
        done.appName = QStringLiteral("Done");
        done.version = QStringLiteral("2");
        done.fileName = apkA;
        done.fromApkFile = true;
        // The entry is saved as paused; the form restores it as a paused row.
        QVERIFY(QueueFiles::write(QueueFiles::installingPath(),
                                  QueueFiles::encode(QList<InstallingEntry>{{paused, true, false, 10000}})));
        QVERIFY(QueueFiles::write(QueueFiles::installedPath(),
                                  QueueFiles::encode(QList<InstalledEntry>{{done, QStringLiteral("2026-01-02 03:04:05")}})));
        // Clears the market's request log, so the file-request count below comes from this form
        // alone.
        market->reset();
        AppInstallForm form;
        // Restored rows bring up the queue page.
        QCOMPARE(form.stackedWidget()->currentIndex(), 2);
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *row = form.installingList()->rows().at(0);
        QVERIFY(row->isPaused());
        QCOMPARE(row->statusText(), QStringLiteral("暂停下载"));
        QCOMPARE(row->app.bytes, qint64(4096));
        QCOMPARE(row->percentText(), QStringLiteral("40"));
        QCOMPARE(form.installedList()->rowCount(), 1);
        QCOMPARE(form.installedList()->rows().at(0)->installedTimeText(), QStringLiteral("2026-01-02 03:04:05"));
        // After pending events have run, the paused row still has no transfer and the market saw
        // no file request: restoring does not resume by itself.
        QCoreApplication::processEvents();
        QVERIFY(!row->hasTransfer());
        QCOMPARE(market->requests(QStringLiteral("/files/")).size(), 0);
        // Start-all resumes it.
        QVERIFY(form.button(QStringLiteral("startButton")));
        // Checking every row is what enables the start button.
        form.installingList()->checkDo(true);
        QTRY_VERIFY(form.button(QStringLiteral("startButton"))->isEnabled());
        form.button(QStringLiteral("startButton"))->click();
        QTRY_VERIFY(market->requests(QStringLiteral("/files/none.apk")).size() >= 1);
        // The resume asks for bytes from 4096 on, the size of the partial file.
        QCOMPARE(MarketSim::header(market->requests(QStringLiteral("/files/none.apk")).at(0).toObject(),
                                   QStringLiteral("Range")),
                 QStringLiteral("bytes=4096-"));
    }

    void hotDownloadFetchesTheLink()
    {
        connectPhone(nullptr);
        // The market serves apkB as its hot download.
        QVERIFY(market->configure({{QStringLiteral("downloads"),
                                    QJsonObject{{QStringLiteral("hot"), QJsonObject{{QStringLiteral("path"), apkB}}}}}}));
        AppInstallForm form;
        // The hot request goes to /pc/misc/hot.cgi, and what it names is queued as a row.
        form.hotDownload();
        QTRY_COMPARE_WITH_TIMEOUT(form.installingList()->rowCount(), 1, 10000);
        const QJsonObject request = market->requests(QStringLiteral("/pc/misc/hot.cgi")).at(0).toObject();
        // The request carries these client headers with exactly these values.
        QCOMPARE(MarketSim::header(request, QStringLiteral("vc")), QStringLiteral("1000"));
        QCOMPARE(MarketSim::header(request, QStringLiteral("cid")), QStringLiteral("pc-1"));
        QCOMPARE(MarketSim::header(request, QStringLiteral("x-client-type")), QStringLiteral("QMX_PC"));
        AppItem *row = form.installingList()->rows().at(0);
        // The download has ended once the row stops downloading and its App reads from the APK
        // file; the label then comes from the APK.
        QTRY_VERIFY_WITH_TIMEOUT(!row->isDownloading() && row->app.fromApkFile, 20000);
        QCOMPARE(row->app.appName, QStringLiteral("Beta"));
    }

    // Last: the window runs the real phone tracking from here on.
    void mainWindowHandsOverAndAsksBeforeQuitting()
    {
        int quits = 0;
        // minExit is set off before the window exists.
        Settings::instance()->minExit = false;
        // Replaces the real quit so that closing the window only counts quits; the hook is cleared
        // at the end.
        MainWindowHooks::instance().quitApplication = [&quits](int) { ++quits; };
        // Each install takes 4 s on the sim, leaving time to close the window mid-install.
        phone->config({{QStringLiteral("install_delay_ms"), 4000}});
        MainWindow window;
        // The window runs phone tracking itself, so the connection arrives without connectPhone.
        QTRY_VERIFY_WITH_TIMEOUT(Phone::instance().isConnected(), 30000);
        AppInstallForm *form = window.installForm();
        QVERIFY(form);
        QCOMPARE(window.page(QStringLiteral("apks"))->findChild<AppInstallForm *>(), form);
        QSignalSpy results(&form->installWorker(), &ThreadInstall::installed);
        QSignalSpy refreshed(window.connectedForm(), &PhoneConnectedForm::phoneInfoShown);

        // A drop on the window reaches its form and switches the tab to the apks page.
        emit window.fileDropped(apkA);
        QCOMPARE(form->installingList()->rowCount(), 1);
        QCOMPARE(window.tabWidget()->currentWidget(), window.page(QStringLiteral("apks")));
        QTRY_VERIFY_WITH_TIMEOUT(form->isRunning(), 10000);
        // Closing mid-install raises a question instead of quitting; the question is found among
        // the visible top-level MessageDlg widgets.
        window.closeWindow();
        MessageDlg *question = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible())
                question = dlg;
        }
        QVERIFY(question);
        QCOMPARE(question->message(), QStringLiteral("正在安装游戏,是否退出?"));
        QCOMPARE(quits, 0);
        // Cancel keeps the program running, and the install carries on to its result.
        question->clickedCancel();

        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(results.at(0).at(0).toBool());
        // installedAll reached the window: the phone information is read again.
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 1, 30000);

        // An update from the app manager and a hand-over reach the queue too.
        App update;
        update.appName = QStringLiteral("Update");
        update.version = QStringLiteral("9");
        update.downloadUrl = market->url() + QStringLiteral("download/upd");
        QVERIFY(market->configure({{QStringLiteral("downloads"),
                                    QJsonObject{{QStringLiteral("upd"), QJsonObject{{QStringLiteral("path"), apkB}}}}}}));
        // The App handed in is downloaded through the market, where the request shows up under
        // /files/upd, and then installed.
        emit window.updateApp(&update);
        QTRY_VERIFY(!market->requests(QStringLiteral("/files/upd")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isRunning(), 10000);
        // With nothing installing, closing quits at once, and exactly one quit is counted.
        window.closeWindow();
        QCOMPARE(quits, 1);
        MainWindowHooks::instance().quitApplication = nullptr;
    }
};

LUMBRA_TEST_MAIN(TestInstallQueue)
#include "tst_installqueue.moc"
