/*
 * Checks the rows of the install queue as AppInstallForm shows them, using the same peers as the
 * queue tests: a real adb server, a MarketSim and a SimPhone replaced for each test. Tests where
 * the phone matters run once per SimPhone profile; addProfiles supplies one data row per profile,
 * and usePhone swaps the default sim for one of that profile. Both init and cleanup delete the
 * saved queue files and close any visible MessageDlg, so a leftover row or dialog cannot stand in
 * for the next test's. Results are read from a QSignalSpy on ThreadInstall::installed, whose first
 * argument is success and third the App.
 */
#include "app/settings.h"
#include "apps/appsettings.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/qtinstall.h"
#include "downloads/queuefiles.h"
#include "downloads/webbridgehub.h"
#include "downloads/installsuccessdlg.h"
#include "widgets/messagedlg.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTranslator>

// The rows of the install queue as the user meets them, against the real adb
// server, the simulated phone (every profile where the phone matters) and the
// market simulator: deleting waiting rows, market links named unlike their
// APK, APKs without icon or label, updates, the select-all box, the columns,
// and phones that ask their user to confirm each install.
class TestInstallRows : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    // Holds the adb server, the phones and the market simulator for the whole run.
    TestPeers peers;
    // Taken from peers once they have started; null before initTestCase.
    MarketSim *market = nullptr;
    // Either init's default sim or the profile sim from usePhone; set to null in cleanup.
    SimPhone *phone = nullptr;
    QString apkA;
    // Same package as apkA, with a higher version code and a blue icon, to serve as its update.
    QString apkA2;
    QString apkB;

    // Stands in for device tracking: a sim reports DEVICE with its serial, null reports NO_DEVICE
    // with an empty serial.
    static void connectPhone(SimPhone *sim)
    {
        Phone::instance().slotConnectionChanged(sim ? DEVICE : NO_DEVICE, sim ? sim->serial() : QString());
    }

    // Removes the current sim before adding the profile one, so only one sim exists. A failed
    // QVERIFY2 here returns from this helper only, not from the calling test.
    void usePhone(const QString &profile)
    {
        peers.removePhone(phone);
        TestPeers::Phone wanted;
        wanted.profile = profile;
        phone = peers.addPhone(wanted);
        QVERIFY2(phone, qPrintable(peers.error()));
    }

    // Reads only the array form of the sim's apps list; any other form gives an empty list.
    static QStringList installedPackages(SimPhone &sim)
    {
        QStringList packages;
        for (const QJsonValue &v : sim.state().value(QStringLiteral("apps")).toArray())
            packages << v.toObject().value(QStringLiteral("package")).toString();
        return packages;
    }

    static void clearLists()
    {
        QFile::remove(QueueFiles::installingPath());
        QFile::remove(QueueFiles::installedPath());
    }

    // MessageDlg windows appear among the top-level widgets, so those are scanned and only the
    // visible ones kept.
    static QList<MessageDlg *> visibleMessages()
    {
        QList<MessageDlg *> found;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible())
                found << dlg;
        }
        return found;
    }

    // Closes every visible dialog so none shows up in a later visibleMessages check.
    static void closeMessages()
    {
        for (MessageDlg *dlg : visibleMessages())
            dlg->close();
    }

    // One data row per SimPhone profile, tagged with the profile name.
    static void addProfiles()
    {
        QTest::addColumn<QString>("profile");
        for (const QString &profile : SimPhone::profiles())
            QTest::newRow(qPrintable(profile)) << profile;
    }

private slots:
    void initTestCase()
    {
        // Parented to the test object, so it stays installed for every test; the compared texts
        // are translated ones.
        auto *translator = new QTranslator(this);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        QCoreApplication::installTranslator(translator);
        QVERIFY2(peers.start(TestPeers::Options::withMarket()), qPrintable(peers.error()));
        market = peers.market();
        apkA = builder.build({QStringLiteral("com.example.alpha"), QStringLiteral("Alpha 游戏"), 1, QStringLiteral("1.0"),
                              ApkBuilder::png(8, 8, Qt::red)});
        apkA2 = builder.build({QStringLiteral("com.example.alpha"), QStringLiteral("Alpha 游戏"), 2, QStringLiteral("2.0"),
                               ApkBuilder::png(8, 8, Qt::blue)});
        apkB = builder.build({QStringLiteral("com.example.beta"), QStringLiteral("Beta"), 2, QStringLiteral("2.0"),
                              ApkBuilder::png(8, 8, Qt::green)});
        // builder.error explains a failed build.
        QVERIFY2(!apkA.isEmpty() && !apkA2.isEmpty() && !apkB.isEmpty(), qPrintable(builder.error()));
        // Settings is a singleton, so these values hold for every form in this file.
        Settings::instance()->installApk = true;
        Settings::instance()->recommend = false;
        Settings::instance()->update_check = false;
    }

    void init()
    {
        clearLists();
        // Closes dialogs left open before this test starts, not only in cleanup.
        closeMessages();
        phone = peers.addPhone();
        QVERIFY2(phone, qPrintable(peers.error()));
    }

    void cleanup()
    {
        connectPhone(nullptr);
        closeMessages();
        peers.removePhones();
        phone = nullptr;
    }

    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        peers.stop();
    }

    // A downloaded row that waits for a phone never reached the install
    // worker: deleting it must leave nothing that stops the next install.
    void deletingARowWaitingForAPhone_data() { addProfiles(); }

    void deletingARowWaitingForAPhone()
    {
        QFETCH(QString, profile);
        usePhone(profile);
        // No device, so the restored row has to wait.
        connectPhone(nullptr);
        App waiting;
        // readApk must succeed on the APK; the file name and link then make the saved entry a
        // downloaded row.
        QVERIFY(waiting.readApk(apkA));
        waiting.fileName = apkA;
        waiting.downloadUrl = market->url() + QStringLiteral("download/alpha.apk");
        QVERIFY(QueueFiles::write(QueueFiles::installingPath(),
                                  QueueFiles::encode(QList<InstallingEntry>{{waiting, false, false, 0}})));
        AppInstallForm form;
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *row = form.installingList()->rows().at(0);
        QCOMPARE(row->statusText(), QStringLiteral("请用USB数据线连接手机"));
        QCOMPARE(row->noteText(), QStringLiteral("等待连接手机"));
        // Emits the row's own removeItem signal with its installing state, which is false while it
        // only waits.
        emit row->removeItem(row, row->isInstalling());
        QTRY_COMPARE(form.installingList()->rowCount(), 0);

        // The same APK dropped after connecting has to install normally, with one successful
        // result.
        connectPhone(phone);
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.fileDropped(apkA);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(results.at(0).at(0).toBool());
        QTRY_COMPARE(form.installedList()->rowCount(), 1);
        // Nothing from the deleted row is left in the installing list.
        QCOMPARE(form.installingList()->rowCount(), 0);
        QVERIFY(installedPackages(*phone).contains(QStringLiteral("com.example.alpha")));
        QVERIFY(form.successDialog()->isVisible());
    }

    // The link's name is the key of the game while it is on its way; the
    // APK's label may differ, and the link must work again once the row left.
    void linkNamedUnlikeItsApkWorksAgain()
    {
        connectPhone(phone);
        // The market serves apkA under the link's file name.
        QVERIFY(market->configure({{QStringLiteral("downloads"),
                                    QJsonObject{{QStringLiteral("linked.apk"), QJsonObject{{QStringLiteral("path"), apkA}}}}}}));
        AppInstallForm form;
        // bridge.install takes the link; the hub's netInstall is wired to the form, and qOverload
        // picks the overload that takes an App.
        QtInstall bridge;
        WebBridgeHub &hub = WebBridgeHub::instance();
        connect(&hub, &WebBridgeHub::netInstall, &form, qOverload<App>(&AppInstallForm::netInstall));
        const QString name = QStringLiteral("阿尔法大冒险");
        // The link's name differs from the APK's label; %2, the market's base URL, is used for
        // both the icon and the download URL.
        const QString href = QStringLiteral("rozurir://type=apk&name=%1&icon=%2static/icon/1.png&url=%2download/linked.apk")
                                 .arg(name, market->url());
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        bridge.install(href);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(results.at(0).at(0).toBool());
        // The installed App carries the APK's label, not the name in the link.
        QCOMPARE(results.at(0).at(2).value<App>().appName, QStringLiteral("Alpha 游戏"));
        QTRY_COMPARE(form.installingList()->rowCount(), 0);
        // Once the row has left, the hub no longer holds the link's name as in progress.
        QTRY_VERIFY(!hub.gameInProgress(name));

        // The user removed the game from the phone and clicks the same link.
        const int before = market->requests(QStringLiteral("/download/linked.apk")).size();
        bridge.install(href);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 2, 60000);
        QVERIFY(market->requests(QStringLiteral("/download/linked.apk")).size() > before);
        QVERIFY(results.at(1).at(0).toBool());
        // Drops the connection to the singleton hub before the form goes out of scope.
        disconnect(&hub, nullptr, &form, nullptr);
    }

    // An APK is valid when it names its package: no icon means the default
    // icon, no label the package name.
    void apkWithoutIconOrLabelIsQueued_data()
    {
        // Each row gives the label and icon to build with and the name the row must show.
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no icon") << "Plain" << false << "Plain";
        QTest::newRow("no label") << "" << true << "com.example.bare";
        QTest::newRow("neither") << "" << false << "com.example.bare";
    }

    void apkWithoutIconOrLabelIsQueued()
    {
        QFETCH(QString, label);
        QFETCH(bool, withIcon);
        QFETCH(QString, shown);
        // Each data row builds its own APK, named from the data tag with spaces turned into
        // hyphens; for example, "no icon" gives bare-no-icon.apk.
        const QString apk = builder.build({QStringLiteral("com.example.bare"), label, 4, QStringLiteral("4.0"),
                                           withIcon ? ApkBuilder::png(8, 8, Qt::yellow) : QByteArray()},
                                          QStringLiteral("bare-%1.apk").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
        connectPhone(nullptr);
        AppInstallForm form;
        form.fileDropped(apk);
        // The APK is accepted without any error dialog.
        QVERIFY(visibleMessages().isEmpty());
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *row = form.installingList()->rows().at(0);
        QCOMPARE(row->app.appName, shown);
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("labelName"))->text(), shown);
        const QLabel *image = row->findChild<QLabel *>(QStringLiteral("labelImage"));
        // The image is set even when the APK has no icon, which means the default icon is used.
        QVERIFY(!image->pixmap().isNull());

        connectPhone(phone);
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        // The form is also told of the device directly, besides the Phone singleton.
        form.connectChange(DEVICE);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(results.at(0).at(0).toBool());
        QVERIFY(installedPackages(*phone).contains(QStringLiteral("com.example.bare")));
    }

    // An update from the app manager carries the phone's record (old version,
    // the phone's own file names); the queue takes what the downloaded APK says.
    void updateShowsTheNewApk_data()
    {
        // served chooses the APK the market returns: alpha at version 2, or beta under alpha's
        // update.
        QTest::addColumn<QString>("served");
        QTest::addColumn<bool>("samePackage");
        QTest::newRow("the app's new version") << "alpha2" << true;
        QTest::newRow("another app's APK") << "beta" << false;
    }

    void updateShowsTheNewApk()
    {
        QFETCH(QString, served);
        QFETCH(bool, samePackage);
        connectPhone(phone);
        // The phone already holds alpha 1.0 in internal storage.
        phone->addApp(apkA, QStringLiteral("internal"));
        const QString download = QStringLiteral("update-%1.apk").arg(served);
        QVERIFY(market->configure({{QStringLiteral("downloads"),
                                    QJsonObject{{download, QJsonObject{{QStringLiteral("path"),
                                                                        served == QLatin1String("beta") ? apkB : apkA2}}}}}}));
        // As the phone's listing and the update check fill it in.
        App update;
        update.appName = QStringLiteral("Alpha 游戏");
        update.version = QStringLiteral("1.0");
        update.packageName = QStringLiteral("com.example.alpha");
        update.size = QStringLiteral("未知");
        update.icon = ApkBuilder::png(8, 8, Qt::red);
        update.iconName = QStringLiteral("res/drawable/icon.png");
        update.apkFile = QStringLiteral("/data/app/com.example.alpha-1.apk");
        update.fileName = apkB; // a listed name that happens to name another game's file here
        update.fromApkFile = true;
        update.newVersion = QStringLiteral("2.0");
        // The download path is the configured name followed by a query string.
        update.downloadUrl = market->url() + QStringLiteral("download/") + download + QStringLiteral("?marketChannel=pc-1");

        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.updateApp(&update);
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *row = form.installingList()->rows().at(0);
        // Beta served for an alpha update: the package differs, so the download fails and its note
        // names the package that arrived.
        if (!samePackage) {
            QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 30000);
            QVERIFY2(row->noteText().contains(QStringLiteral("com.example.beta")), qPrintable(row->noteText()));
            // The refused file never reached the install worker: nothing
            // waits there and nothing runs, so no result can follow.
            QCOMPARE(form.installWorker().pendingCount(), 0);
            QVERIFY(!form.installWorker().isRunning());
            QCOMPARE(results.count(), 0);
            QVERIFY(!installedPackages(*phone).contains(QStringLiteral("com.example.beta")));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(results.at(0).at(0).toBool());
        const App installed = results.at(0).at(2).value<App>();
        // Version and icon come from the new APK rather than from the App handed in: the icon is
        // apkA2's packed blue icon, where update.icon was red.
        QCOMPARE(installed.version, QStringLiteral("2.0"));
        QCOMPARE(installed.icon, builder.packedEntry(apkA2, QStringLiteral("res/drawable/icon.png")));
        QTRY_COMPARE(form.installedList()->rowCount(), 1);
        const AppItem *done = form.installedList()->rows().at(0);
        QCOMPARE(done->app.version, QStringLiteral("2.0"));
        QCOMPARE(done->app.icon, installed.icon);
        QCOMPARE(form.successDialog()->appNameText(), QStringLiteral("Alpha 游戏"));
        // The package's recorded version becomes the new one.
        QCOMPARE(AppSettings::instance().version(QStringLiteral("com.example.alpha")), QStringLiteral("2.0"));
        // The file that update.fileName named is still on disk.
        QVERIFY(QFile::exists(apkB));
    }

    void selectAllFollowsTheRows()
    {
        connectPhone(nullptr);
        AppInstallForm form;
        // No phone, so both rows stay in the queue.
        form.fileDropped(QStringList{apkA, apkB});
        QCOMPARE(form.installingList()->rowCount(), 2);
        auto *selectAll = form.findChild<QCheckBox *>(QStringLiteral("checkAllInstalling"));
        QVERIFY(selectAll);
        QPushButton *remove = form.button(QStringLiteral("deleteButton"));
        const auto box = [&](int i) {
            return form.installingList()->rows().at(i)->findChild<QCheckBox *>(QStringLiteral("checkBox"));
        };
        // Select-all is checked only when every row box is checked; delete is enabled while any
        // row box is. One box gives delete without select-all, both give select-all, and none
        // disables delete.
        box(0)->setChecked(true);
        QVERIFY(!selectAll->isChecked());
        QVERIFY(remove->isEnabled());
        box(1)->setChecked(true);
        QVERIFY(selectAll->isChecked());
        box(1)->setChecked(false);
        QVERIFY(!selectAll->isChecked());
        QVERIFY(remove->isEnabled());
        box(0)->setChecked(false);
        QVERIFY(!selectAll->isChecked());
        QVERIFY(!remove->isEnabled());
    }

    // Each value stands under its heading; "类型" says what the row is.
    void valuesStandUnderTheirHeadings()
    {
        connectPhone(phone);
        AppInstallForm form;
        // Shown at a fixed size so the layout runs and the positions compared below are real.
        form.resize(1100, 700);
        form.show();
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.fileDropped(apkA);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QTRY_COMPARE(form.installedList()->rowCount(), 1);
        // Switches to page 1, the installed list.
        form.clickInstalled();
        QCOMPARE(form.stackedWidget()->currentIndex(), 1);
        AppItem *row = form.installedList()->rows().at(0);
        QTRY_VERIFY(row->isVisible());
        QCOMPARE(row->typeText(), QStringLiteral("应用\n本地文件"));
        QCOMPARE(row->statusText(), QStringLiteral("安装成功"));
        QCOMPARE(row->noteText(), row->installedTimeText());
        QWidget *page = form.stackedWidget()->currentWidget();
        // Returns the first label on the page whose text equals the title, or null.
        const auto heading = [&](const QString &title) -> QLabel * {
            for (QLabel *l : page->findChildren<QLabel *>()) {
                if (l->text() == title)
                    return l;
            }
            return nullptr;
        };
        // True when the value is visible and its left edge lies within the heading, with 12 px of
        // slack to the left. For example, a heading at x 300 and 80 wide accepts starts from 288
        // to 379.
        const auto under = [&](const QString &title, const QString &valueName) {
            QLabel *h = heading(title);
            auto *v = row->findChild<QLabel *>(valueName);
            if (!h || !v || v->isHidden())
                return false;
            const int left = h->mapToGlobal(QPoint(0, 0)).x();
            const int right = left + h->width();
            const int start = v->mapToGlobal(QPoint(0, 0)).x();
            return start >= left - 12 && start < right;
        };
        QVERIFY(under(QStringLiteral("类型"), QStringLiteral("labelType")));
        QVERIFY(under(QStringLiteral("大小"), QStringLiteral("labelSize")));
        QVERIFY(under(QStringLiteral("完成时间"), QStringLiteral("labelNote")));
        QVERIFY(under(QStringLiteral("状态"), QStringLiteral("labelInstall")));
    }

    // Downloads that fail say so, not "安装失败", and the reason stands in the row.
    void downloadFailureIsNamedAndExplained()
    {
        connectPhone(nullptr);
        // The link answers with status 503 as often as status_times says before serving apkA; the
        // retry below relies on that.
        QVERIFY(market->configure({{QStringLiteral("downloads"),
                                    QJsonObject{{QStringLiteral("broken.apk"),
                                                 QJsonObject{{QStringLiteral("path"), apkA}, {QStringLiteral("status"), 503},
                                                             {QStringLiteral("status_times"), 1}}}}}}));
        App offered;
        offered.appName = QStringLiteral("Broken");
        offered.downloadUrl = market->url() + QStringLiteral("download/broken.apk");
        AppInstallForm form;
        form.netInstall(offered);
        AppItem *row = form.installingList()->rows().at(0);
        QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 30000);
        QVERIFY(!row->failureReason().isEmpty());
        QCOMPARE(row->noteText(), row->failureReason());
        // The type for a row that came from a download link.
        QCOMPARE(row->typeText(), QStringLiteral("游戏\n下载"));
        // Retried, the download ends and the row waits for a phone in words.
        row->pauseButtonWidget()->click();
        QTRY_COMPARE_WITH_TIMEOUT(row->noteText(), QStringLiteral("等待连接手机"), 30000);
        // A finished download waiting for a phone hides its progress bar, percent and count.
        QVERIFY(row->findChild<QProgressBar *>(QStringLiteral("progressBar"))->isHidden());
        QVERIFY(row->findChild<QLabel *>(QStringLiteral("labelProgress"))->isHidden());
        QVERIFY(row->findChild<QLabel *>(QStringLiteral("labelCount"))->isHidden());
    }

    // The phone page's hot games strip has the button that downloads the
    // market's hot game into the queue.
    void hotGameButtonOnThePhonePage_data()
    {
        QTest::addColumn<bool>("declared");
        QTest::addColumn<QString>("label");
        QTest::newRow("declared hot download") << true << "Beta";
        QTest::newRow("the market's own hot game") << false << "星辰物语";
    }

    void hotGameButtonOnThePhonePage()
    {
        QFETCH(bool, declared);
        QFETCH(QString, label);
        connectPhone(nullptr);
        QJsonObject downloads;
        // Without a declared hot download, the market answers with its own hot game, whose label
        // the row then shows.
        if (declared)
            downloads.insert(QStringLiteral("hot"), QJsonObject{{QStringLiteral("path"), apkB}});
        QVERIFY(market->configure({{QStringLiteral("downloads"), downloads}}));
        PhoneConnectedForm page;
        AppInstallForm form;
        // The page only emits hotDownload; the form does the fetching.
        connect(&page, &PhoneConnectedForm::hotDownload, &form, &AppInstallForm::hotDownload);
        auto *button = page.findChild<QPushButton *>(QStringLiteral("hotDownloadButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("下载热门游戏"));
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.installingList()->rowCount(), 1, 10000);
        AppItem *row = form.installingList()->rows().at(0);
        // The download has ended once the row stops downloading and its App reads from the APK
        // file.
        QTRY_VERIFY_WITH_TIMEOUT(!row->isDownloading() && row->app.fromApkFile, 20000);
        QCOMPARE(row->app.appName, label);
    }

    // A large install shows how far its bytes got and how fast they go,
    // then waits for the phone at 100%.
    void rowFollowsTheBytes_data() { addProfiles(); }

    void rowFollowsTheBytes()
    {
        QFETCH(QString, profile);
        usePhone(profile);
        // 12 MiB at the 4 MiB/s set below is the three seconds of bytes; the file is named per
        // profile, so profiles do not share files.
        const QString large = builder.buildLarge({QStringLiteral("com.example.large"), QStringLiteral("Large"), 1,
                                                  QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::green)},
                                                 QStringLiteral("large-%1.apk").arg(profile), 12 * 1024 * 1024);
        QVERIFY2(!large.isEmpty(), qPrintable(builder.error()));
        // A slow cable: about three seconds of bytes, then the phone's own check.
        phone->config({{QStringLiteral("receive_rate"), 4 * 1024 * 1024}, {QStringLiteral("install_delay_ms"), 3000}});
        connectPhone(phone);
        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.fileDropped(large);
        // QPointer, because the row is deleted when its install ends and it moves lists.
        QPointer<AppItem> row = form.installingList()->rows().at(0);
        // Matches, for example, "正在安装 3.9 MB/s": a whole number or one with one decimal, then KB/s
        // or MB/s.
        const QRegularExpression speed(QStringLiteral("^正在安装 \\d+(\\.\\d)? [KM]B/s$"));
        // The row is caught mid-transfer, strictly between 0 and 100 percent.
        QTRY_VERIFY_WITH_TIMEOUT(row && row->statusText().contains(speed) && row->percentText().toInt() > 0
                                     && row->percentText().toInt() < 100,
                                 30000);
        const int seen = row->percentText().toInt();
        // Screenshots are saved only when the folder variable is set.
        if (qEnvironmentVariableIsSet("LUMBRA_SHOT_FOLDER"))
            form.grab().save(qEnvironmentVariable("LUMBRA_SHOT_FOLDER") + QStringLiteral("/install-row-flowing-%1.png").arg(profile));
        // The bar reaches 100 before any result, because the phone's own 3 s check is still
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(row && row->percentText().toInt() == 100, 30000);
        QVERIFY(seen < 100);
        QCOMPARE(row->progressValue(), row->progressMaximum());
        QCOMPARE(results.count(), 0);
        if (qEnvironmentVariableIsSet("LUMBRA_SHOT_FOLDER"))
            form.grab().save(qEnvironmentVariable("LUMBRA_SHOT_FOLDER") + QStringLiteral("/install-row-%1.png").arg(profile));
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        QVERIFY(results.at(0).at(0).toBool());
    }

    // Phones that ask their user to confirm each install: the row says where
    // to look while the phone waits, and explains a refusal.
    void confirmationOnThePhone_data()
    {
        // Three rows per profile; an empty reasonPart means the install must succeed.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("reasonPart");
        for (const QString &profile : SimPhone::profiles()) {
            QTest::addRow("%s accepted", qPrintable(profile)) << profile << "accept" << QString();
            QTest::addRow("%s nobody answers", qPrintable(profile)) << profile << "ignore" << QStringLiteral("没有人在手机上确认");
            QTest::addRow("%s refused", qPrintable(profile)) << profile << "refuse" << QStringLiteral("安装在手机上被取消了");
        }
    }

    void confirmationOnThePhone()
    {
        QFETCH(QString, profile);
        QFETCH(QString, answer);
        QFETCH(QString, reasonPart);
        usePhone(profile);
        // The sim asks its user to confirm and responds as answer says; install_confirm_ms is set
        // to 6000.
        phone->config({{QStringLiteral("install_confirm"), answer}, {QStringLiteral("install_confirm_ms"), 6000}});
        connectPhone(phone);
        AppInstallForm form;
        QSignalSpy results(&form.installWorker(), &ThreadInstall::installed);
        form.fileDropped(apkB);
        // An install that ends moves its row away: the pointer says so.
        QPointer<AppItem> row = form.installingList()->rows().at(0);
        // A null row is accepted so that an install finishing at once does not hang until the
        // timeout; the next check then fails on it.
        QTRY_VERIFY_WITH_TIMEOUT(!row || row->statusText() == AppItem::confirmOnPhoneText(), 30000);
        QVERIFY(row);
        // No result while the phone is still waiting for its user.
        QCOMPARE(results.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 60000);
        if (reasonPart.isEmpty()) {
            QVERIFY(results.at(0).at(0).toBool());
            QTRY_COMPARE(form.installedList()->rowCount(), 1);
            return;
        }
        QVERIFY(!results.at(0).at(0).toBool());
        QVERIFY(row);
        QTRY_COMPARE(row->statusText(), QStringLiteral("安装失败"));
        QVERIFY2(row->noteText().contains(reasonPart), qPrintable(row->noteText()));
        QCOMPARE(row->noteText(), row->failureReason());
        // Asking again at the other location would only put the question again.
        int asked = 0;
        // Counts the confirmation requests the sim received: exactly one, so no second attempt was
        // made.
        for (const QJsonValue &entry : phone->received()) {
            if (entry.toObject().value(QStringLiteral("type")).toString() == QLatin1String("install_confirm"))
                ++asked;
        }
        QCOMPARE(asked, 1);
    }
};

LUMBRA_TEST_MAIN(TestInstallRows)
#include "tst_installrows.moc"
