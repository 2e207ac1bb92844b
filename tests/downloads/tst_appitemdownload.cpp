/*
 * Drives AppItemForm download rows against the market simulator started by TestPeers, and checks
 * them through the rows' status texts, the files in the download folder and the requests the
 * simulator recorded. initTestCase loads the Chinese translation, so every expected status string
 * is the translated one. It also builds a large and a small APK, and finished downloads must match
 * their bytes by SHA-1. init resets the simulator, empties the download folder and deletes both
 * saved list files, so rows and requests never carry from one test to the next. Each test first
 * sets how the simulator answers through serve or replyWith, starts a download, then polls with
 * QTRY until the row settles.
 */
#include "app/downloadsettings.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/downloadtransfer.h"
#include "downloads/installdata.h"
#include "downloads/queuefiles.h"
#include "widgets/messagedlg.h"
#include "downloads/removeappdlg.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>

// Download rows against the market simulator (no phone): pause and resume
// with a range request, servers that ignore ranges, cut connections, error
// answers, redirects, the delete dialog, and rows saved and restored.
class TestAppItemDownload : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    // Owns the test peers; market is taken from it in initTestCase and is used only after that.
    TestPeers peers;
    MarketSim *market = nullptr;
    // Path of the large built APK, which serve hands out by default; bigSum is its SHA-1, for
    // comparing finished downloads.
    QString bigApk;
    QByteArray bigSum;
    // The small APK, used where a transfer should finish quickly or where a file must survive the
    // test unchanged.
    QString smallApk;

    // Returns the raw SHA-1 digest of a file, or an empty array when the file cannot be opened.
    static QByteArray sha1(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&f);
        return hash.result();
    }

    // Sets the simulator's entry for one download name. An entry without a "path" serves the large
    // APK, so tests that omit it expect bigSum.
    void serve(const QString &name, QJsonObject entry)
    {
        if (!entry.contains(QStringLiteral("path")))
            entry.insert(QStringLiteral("path"), bigApk);
        QVERIFY(market->configure({{QStringLiteral("downloads"), QJsonObject{{name, entry}}}}));
    }

    // Builds a market record for the named download. Its URL uses the simulator's download route,
    // while fileRequests counts the file fetches under /files/.
    App marketApp(const QString &name, const QString &label)
    {
        App app;
        app.appName = label;
        app.version = QStringLiteral("1.0");
        app.downloadUrl = market->url() + QStringLiteral("download/") + name;
        return app;
    }

    QJsonArray fileRequests(const QString &name) { return market->requests(QStringLiteral("/files/") + name); }

    // True once a row has stopped transferring, marked its file as a finished APK and shows the
    // status asking for a USB connection, which is where a finished download waits when no phone
    // is attached.
    static bool downloadedWithoutPhone(AppItem *row)
    {
        return !row->isDownloading() && row->app.fromApkFile
            && row->statusText() == QStringLiteral("请用USB数据线连接手机");
    }

    // Answers the next remove dialog: accept or not, with the trash option or not.
    // offered: set to whether the trash option was on show.
    static void answerRemoveDialog(bool accept, bool trash, bool *offered = nullptr)
    {
        // The remove dialog runs modally, so the answer must be scheduled before the click that
        // opens it, and the timer then fires inside the dialog's event loop. If no remove dialog
        // is active yet, the function schedules itself again 50 ms later, until one is.
        QTimer::singleShot(50, [accept, trash, offered] {
            auto *dlg = qobject_cast<RemoveAppDlg *>(QApplication::activeModalWidget());
            if (!dlg) {
                answerRemoveDialog(accept, trash, offered);
                return;
            }
            // Read before the box is clicked, so it tells whether the option was shown at all.
            if (offered)
                *offered = dlg->removeFileBox()->isVisible();
            if (trash)
                dlg->removeFileBox()->click();
            if (accept)
                dlg->clickedOk();
            else
                dlg->clickedCancel();
        });
    }

    static QString downloadFolder() { return QDir(DownloadSettings::instance()->downloadPath).absolutePath(); }

    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Where the file would land in the freedesktop trash under the generic data location, keyed
    // only by the file name.
    static QString trashed(const QString &path)
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/")
            + QFileInfo(path).fileName();
    }

    // Files and links in the download folder, by name.
    static QStringList folderEntries()
    {
        // Hidden and system entries are included, so links and dot files in the folder are checked
        // too.
        return QDir(downloadFolder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                                QDir::Name);
    }

    // Installs a canned reply for a route written as method and path, such as "GET /go/game.cgi".
    void replyWith(const QString &route, const QJsonObject &reply)
    {
        QVERIFY(market->configure({{QStringLiteral("replies"), QJsonObject{{route, reply}}}}));
    }

private slots:
    void initTestCase()
    {
        // Status texts are compared in their translated form, so the translation must be installed
        // before any row is created.
        auto *translator = new QTranslator(this);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        QCoreApplication::installTranslator(translator);
        QVERIFY2(peers.start(TestPeers::Options::marketOnly()), qPrintable(peers.error()));
        market = peers.market();
        // The size argument of six million bytes gives throttled downloads enough time to be
        // paused or cut partway.
        bigApk = builder.buildLarge({QStringLiteral("com.example.big"), QStringLiteral("大游戏"), 3,
                                     QStringLiteral("3.0"), ApkBuilder::png(8, 8, Qt::blue)},
                                    QStringLiteral("big.apk"), 6 * 1000 * 1000);
        QVERIFY2(!bigApk.isEmpty(), qPrintable(builder.error()));
        bigSum = sha1(bigApk);
        smallApk = builder.build({QStringLiteral("com.example.small"), QStringLiteral("Small"), 1,
                                  QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)});
        QVERIFY(!smallApk.isEmpty());
    }

    void cleanupTestCase() { peers.stop(); }

    // Otherwise, rows restored from a leftover list file or a file left in the folder would change
    // the next test's row count and file names.
    void init()
    {
        market->reset();
        QDir(DownloadSettings::instance()->downloadPath).removeRecursively();
        QDir().mkpath(DownloadSettings::instance()->downloadPath);
        QFile::remove(QueueFiles::installingPath());
        QFile::remove(QueueFiles::installedPath());
    }

    void pauseThenResumeIsByteIdentical_data()
    {
        QTest::addColumn<bool>("ignoreRange");
        QTest::newRow("206 with Content-Range") << false;
        QTest::newRow("server ignores Range") << true;
    }

    // The market passes the file through two redirects and throttles it, so a pause can land after
    // two million bytes. With ignoreRange the simulator is told to ignore the Range header, and
    // the finished file must still match bigSum.
    void pauseThenResumeIsByteIdentical()
    {
        QFETCH(bool, ignoreRange);
        serve(QStringLiteral("big.apk"), {{QStringLiteral("redirects"), 2}, {QStringLiteral("throttle_bps"), 3000000},
                                          {QStringLiteral("ignore_range"), ignoreRange}});
        AppItemForm list(true, nullptr);
        QSignalSpy queued(&list, &AppItemForm::reinstall);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("big.apk"), QStringLiteral("大游戏")), 0);
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(row->app.bytes > 2000000, 20000);
        row->pause();
        QVERIFY(row->isPaused());
        QCOMPARE(row->statusText(), QStringLiteral("暂停下载"));
        QCOMPARE(row->pauseButtonWidget()->toolTip(), QStringLiteral("开始"));
        // On pause, the bytes on disk and app.bytes must agree, because the resumed request asks
        // for the range starting at that size.
        const qint64 partial = QFileInfo(row->app.fileName).size();
        QVERIFY(partial > 2000000);
        QCOMPARE(row->app.bytes, partial);
        // Over two million bytes of a file built at six million is about a third, so the shown
        // percentage must exceed 20.
        const int percentAtPause = row->percentText().toInt();
        QVERIFY(percentAtPause > 20);

        row->play();
        QCOMPARE(row->statusText(), QStringLiteral("正在下载"));
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 30000);
        QCOMPARE(sha1(row->app.fileName), bigSum);
        QCOMPARE(row->app.appName, QStringLiteral("大游戏"));
        QCOMPARE(row->totalByteCount(), QFileInfo(bigApk).size());
        // No phone is attached, so the finished row must not ask to be reinstalled.
        QCOMPARE(queued.count(), 0); // no phone: it waits

        const QJsonArray requests = fileRequests(QStringLiteral("big.apk"));
        // There are exactly two file fetches: the first without a Range header, the second asking
        // for "bytes=<partial>-".
        QCOMPARE(requests.size(), 2);
        QVERIFY(MarketSim::header(requests.at(0).toObject(), QStringLiteral("Range")).isNull());
        QCOMPARE(MarketSim::header(requests.at(1).toObject(), QStringLiteral("Range")),
                 QStringLiteral("bytes=%1-").arg(partial));
        // Both went through the redirects.
        QCOMPARE(market->requests(QStringLiteral("/download/big.apk")).size(), 4);
    }

    // The simulator drops the connection after 1,500,000 bytes. The row must fail, keep what it
    // wrote and resume from there when its button is clicked.
    void cutConnectionFailsThenRetryResumes()
    {
        serve(QStringLiteral("cut.apk"), {{QStringLiteral("cut_after"), 1500000}});
        AppItemForm list(true, nullptr);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("cut.apk"), QStringLiteral("Cut")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 20000);
        QVERIFY(!row->failureReason().isEmpty());
        QCOMPARE(row->noteText(), row->failureReason());
        // The form is never shown, so isVisible is false, and !isHidden checks that the button was
        // not explicitly hidden.
        QVERIFY(row->pauseButtonWidget()->isVisible() || !row->pauseButtonWidget()->isHidden());
        // The button reads "start" again, so clicking it below retries the download.
        QCOMPARE(row->pauseButtonWidget()->toolTip(), QStringLiteral("开始"));
        // Whatever arrived before the cut stays (Qt may drop what it had not handed over yet).
        const qint64 partial = QFileInfo(row->app.fileName).size();
        // What reached the disk can be less than what the server sent before the cut, but never
        // more.
        QVERIFY(partial > 0 && partial <= 1500000);
        QCOMPARE(row->app.bytes, partial);
        // A failed download must not count as a finished APK.
        QVERIFY(!row->app.fromApkFile);

        row->pauseButtonWidget()->click();
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 30000);
        QCOMPARE(sha1(row->app.fileName), bigSum);
        // Qt's HTTP layer may send a request again on a fresh connection; every
        // one after the cut asks for the rest.
        const QJsonArray requests = fileRequests(QStringLiteral("cut.apk"));
        QVERIFY(requests.size() >= 2);
        for (int i = 1; i < requests.size(); ++i)
            QCOMPARE(MarketSim::header(requests.at(i).toObject(), QStringLiteral("Range")),
                     QStringLiteral("bytes=%1-").arg(partial));
    }

    // Two ways a server can answer without an APK: an error status with an HTML page for one
    // request only, and a success status whose body is a canned HTML page.
    void errorAnswersAreNeverQueued_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("canned");
        // status_times 1 limits the 503 to the first request, so the later retry gets the real
        // file.
        QTest::newRow("503 with a page") << QJsonObject{{QStringLiteral("status"), 503},
                                                         {QStringLiteral("status_times"), 1},
                                                         {QStringLiteral("page"), QStringLiteral("<html>维护中</html>")}}
                                         << QString();
        QTest::newRow("200 with a page") << QJsonObject{} << QStringLiteral("<html><body>not an apk</body></html>");
    }

    void errorAnswersAreNeverQueued()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, canned);
        entry.insert(QStringLiteral("path"), smallApk);
        serve(QStringLiteral("err.apk"), entry);
        // The canned reply overrides the route's file for GET /files/err.apk.
        if (!canned.isEmpty()) {
            QVERIFY(market->configure({{QStringLiteral("replies"),
                                        QJsonObject{{QStringLiteral("GET /files/err.apk"),
                                                     QJsonObject{{QStringLiteral("body"), canned},
                                                                 {QStringLiteral("content_type"), QStringLiteral("text/html")}}}}}}));
        }
        AppItemForm list(true, nullptr);
        QSignalSpy queued(&list, &AppItemForm::reinstall);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("err.apk"), QStringLiteral("Err")), 0);
        // Spied on the row itself, because a bad download must never ask to install.
        QSignalSpy install(row, &AppItem::install);
        QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 20000);
        QVERIFY(!row->failureReason().isEmpty());
        QCOMPARE(row->noteText(), row->failureReason());
        QVERIFY(!row->app.fromApkFile);
        QCOMPARE(install.count(), 0);
        QCOMPARE(queued.count(), 0);
        // The error page is not kept as the APK: the file is left empty or never created.
        QVERIFY(QFileInfo(row->app.fileName).size() == 0 || !QFileInfo::exists(row->app.fileName));

        if (!canned.isEmpty())
            QVERIFY(market->configure({{QStringLiteral("replies"),
                                        QJsonObject{{QStringLiteral("GET /files/err.apk"), QJsonValue()}}}}));
        // The canned reply is keyed; replace it by the route again.
        if (!canned.isEmpty()) {
            market->reset();
            serve(QStringLiteral("err.apk"), QJsonObject{{QStringLiteral("path"), smallApk}});
        }
        // The retry uses the same button as a paused row and must end with the small APK's exact
        // bytes.
        row->pauseButtonWidget()->click();
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 20000);
        QCOMPARE(sha1(row->app.fileName), sha1(smallApk));
    }

    // Two rows for the same URL must not share a file. The second gets " (2)" before the
    // extension, and the query string does not reach the file name.
    void sameUrlTwiceGetsTwoFiles()
    {
        serve(QStringLiteral("twice.apk"), {{QStringLiteral("path"), smallApk}});
        AppItemForm list(true, nullptr);
        const QString url = market->url() + QStringLiteral("files/twice.apk?marketChannel=pc-1");
        QVERIFY(list.netInstallDo(url, 0));
        QVERIFY(list.netInstallDo(url, 1));
        QCOMPARE(list.rowCount(), 2);
        const QString a = list.rows().at(0)->app.fileName;
        const QString b = list.rows().at(1)->app.fileName;
        QCOMPARE(QFileInfo(a).fileName(), QStringLiteral("twice.apk"));
        QCOMPARE(QFileInfo(b).fileName(), QStringLiteral("twice (2).apk"));
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(list.rows().at(0)) && downloadedWithoutPhone(list.rows().at(1)),
                                 20000);
        QCOMPARE(sha1(a), sha1(smallApk));
        QCOMPARE(sha1(b), sha1(smallApk));
        QCOMPARE(QFileInfo(a).absolutePath(), QDir(DownloadSettings::instance()->downloadPath).absolutePath());
    }

    void unusableUrlAddsNoRow()
    {
        AppItemForm list(true, nullptr);
        // A file: URL and a path ending in ".." are refused before any row exists. Each refusal
        // shows its own notice, hence the two dialogs counted below.
        QVERIFY(!list.netInstallDo(QStringLiteral("file:///etc/passwd"), 0));
        QVERIFY(!list.netInstallDo(market->url() + QStringLiteral("files/.."), 0));
        QCOMPARE(list.rowCount(), 0);
        // The notice says so.
        int shown = 0;
        // The notices are found among the top-level widgets and closed, so they do not linger into
        // later tests.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<MessageDlg *>(w);
            if (dlg && dlg->isVisible() && dlg->message() == QStringLiteral("下载文件失败,不能创建文件！")) {
                ++shown;
                dlg->close();
            }
        }
        QCOMPARE(shown, 2);
    }

    void deleteDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("trash");
        QTest::newRow("cancelled") << false << false;
        QTest::newRow("row only") << true << false;
        QTest::newRow("row and file to trash") << true << true;
    }

    // Cancelling keeps the row and its file. Accepting removes the row, and only with the trash
    // box ticked is fileToTrash emitted and the file moved to the trash folder.
    void deleteDialog()
    {
        QFETCH(bool, accept);
        QFETCH(bool, trash);
        serve(QStringLiteral("del.apk"), {{QStringLiteral("path"), smallApk}});
        AppItemForm list(true, nullptr);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("del.apk"), QStringLiteral("Del")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 20000);
        const QString path = row->app.fileName;
        // The row can still exist after the click returns, so a QPointer watches for its
        // destruction.
        QPointer<AppItem> watch(row);
        // The row hands its file to the trash worker, if at all, before it leaves.
        QSignalSpy trashed(row, &AppItem::fileToTrash);
        // Must be scheduled before the click, which blocks in the dialog until it is answered.
        answerRemoveDialog(accept, trash);
        row->deleteButtonWidget()->click();
        if (!accept) {
            QCOMPARE(list.rowCount(), 1);
            QCOMPARE(trashed.count(), 0);
            QVERIFY(QFile::exists(path));
            return;
        }
        QCOMPARE(list.rowCount(), 0);
        QTRY_VERIFY(watch.isNull());
        const QString trashFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Trash/files");
        QCOMPARE(trashed.count(), trash ? 1 : 0);
        if (trash) {
            // The file is moved while the event loop runs, so the old path is polled until it is
            // gone.
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 5000);
            QVERIFY2(QFile::exists(trashFolder + QLatin1Char('/') + QFileInfo(path).fileName()), qPrintable(trashFolder));
        } else {
            QVERIFY(QFile::exists(path));
        }
    }

    // While the remove dialog is open, the row is removed from the list; confirming afterwards
    // with the trash box ticked must send nothing to the trash.
    void rowGoneWhileItsDialogIsOpen()
    {
        AppItemForm list(true, nullptr);
        App app;
        app.appName = QStringLiteral("Gone");
        app.version = QStringLiteral("1");
        // The row points at the built small APK, so trashing it would also break later tests that
        // serve that file.
        app.fileName = smallApk;
        app.fromApkFile = true;
        AppItem *row = list.addApp(app, 0);
        QVERIFY(row);
        QSignalSpy removed(row, &AppItem::removeItem);
        QSignalSpy trashed(row, &AppItem::fileToTrash);
        const App shown = row->app;
        // Parented to the list so it cannot fire after the list is gone. The inner timer acts only
        // if a remove dialog is the active modal widget by then.
        QTimer::singleShot(50, &list, [&list, shown] {
            // The row leaves (installed meanwhile) while the dialog is open, then the user confirms.
            list.removeApp(0, shown);
            QTimer::singleShot(50, [] {
                if (auto *dlg = qobject_cast<RemoveAppDlg *>(QApplication::activeModalWidget())) {
                    dlg->removeFileBox()->click();
                    dlg->clickedOk();
                }
            });
        });
        row->deleteButtonWidget()->click();
        QCOMPARE(list.rowCount(), 0);
        QCOMPARE(trashed.count(), 0); // nothing went to the trash
        QVERIFY(QFile::exists(smallApk));
    }

    // One pair of forms saves a paused download and a finished row, and a fresh pair restores them
    // with sizes, pause state and install time kept.
    void restartRestoresPausedAndFinishedRows()
    {
        serve(QStringLiteral("keep.apk"), {{QStringLiteral("throttle_bps"), 3000000}});
        qint64 partial = 0;
        qint64 total = 0;
        QString time;
        App doneApp;
        doneApp.appName = QStringLiteral("已装好");
        doneApp.version = QStringLiteral("5");
        doneApp.fileName = smallApk;
        doneApp.fromApkFile = true;
        {
            AppItemForm installing(true, nullptr);
            AppItemForm installed(false, nullptr);
            AppItem *row = installing.netInstallDo(marketApp(QStringLiteral("keep.apk"), QStringLiteral("Keep")), 0);
            QTRY_VERIFY_WITH_TIMEOUT(row->app.bytes > 1000000, 20000);
            row->pause();
            partial = row->app.bytes;
            total = row->totalByteCount();
            // On the installed form this call leaves the finished row in its list, with an install
            // time.
            installed.removeApp(0, doneApp);
            QCOMPARE(installed.rowCount(), 1);
            time = installed.rows().at(0)->installedTimeText();
            QVERIFY(!time.isEmpty());
            // Saved as soon as the lists changed, not only at the end.
            QTRY_VERIFY(QFile::exists(QueueFiles::installingPath()) && QFile::exists(QueueFiles::installedPath()));
        }
        // Decoded after both forms are gone, so the file holds their last save.
        const auto saved = QueueFiles::decodeInstalling(QueueFiles::read(QueueFiles::installingPath()));
        QVERIFY(saved.has_value());
        QCOMPARE(saved->size(), 1);
        QCOMPARE(saved->at(0).paused, true);
        QCOMPARE(saved->at(0).totalBytes, total);
        QCOMPARE(saved->at(0).app.bytes, partial);

        AppItemForm installed(false, nullptr);
        QVERIFY(installed.restore());
        QCOMPARE(installed.rowCount(), 1);
        QCOMPARE(installed.rows().at(0)->installedTimeText(), time);
        QCOMPARE(installed.rows().at(0)->noteText(), time);
        QCOMPARE(installed.rows().at(0)->statusText(), QStringLiteral("安装成功"));

        AppItemForm installing(true, nullptr);
        QSignalSpy toFront(&installing, &AppItemForm::clickInstalling);
        QVERIFY(installing.restore());
        // Restoring a list with rows emits clickInstalling exactly once.
        QCOMPARE(toFront.count(), 1);
        QCOMPARE(installing.rowCount(), 1);
        AppItem *row = installing.rows().at(0);
        QVERIFY(row->isPaused());
        QVERIFY(row->isDownloading());
        QCOMPARE(row->statusText(), QStringLiteral("暂停下载"));
        QCOMPARE(row->app.bytes, partial);
        // The percentage is (bytes − 1) × 100 / total in integer arithmetic; for example,
        // 1,200,000 of 6,000,000 gives 1,199,999 × 100 / 6,000,000 = 19.
        QCOMPARE(row->percentText(), QString::number((partial - 1) * 100 / total));
        // Stays paused: no transfer exists that could ask the market.
        QCoreApplication::processEvents();
        QVERIFY(!row->hasTransfer());
        // Still only the one fetch made before the save, so restoring asked the market for
        // nothing.
        QCOMPARE(fileRequests(QStringLiteral("keep.apk")).size(), 1);
        QVERIFY(QFile::exists(QueueFiles::installingPath()));         // kept until the next save
        row->play();
        QVERIFY(row->hasTransfer());
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 30000);
        QCOMPARE(sha1(row->app.fileName), bigSum);
        QCOMPARE(fileRequests(QStringLiteral("keep.apk")).size(), 2); // only the resume asked again
    }

    // Every prefix of a saved installing list is restored by a fresh form; only one cut point may
    // give rows, and none may crash.
    void cutListFileNeverCrashes()
    {
        {
            AppItemForm installing(true, nullptr);
            for (int i = 0; i < 2; ++i) {
                App app;
                app.appName = QStringLiteral("Row %1").arg(i);
                app.fileName = smallApk;
                app.fromApkFile = true;
                installing.addApp(app, i);
            }
        }
        const QByteArray whole = QueueFiles::read(QueueFiles::installingPath());
        QVERIFY(whole.size() > 100);
        // Cut right after the rows it is a list as older versions wrote it, rows without phones.
        const int rowsEnd = int(whole.lastIndexOf(QByteArray::fromHex("6c707431")));
        QVERIFY(rowsEnd > 100);
        // n runs from zero up to one byte short of the whole file, so the complete file itself is
        // never restored here.
        for (int n = 0; n < whole.size(); ++n) {
            QFile f(QueueFiles::installingPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(whole.left(n));
            f.close();
            AppItemForm installing(true, nullptr);
            installing.restore();
            // Rows appear for exactly one prefix length, the one ending at rowsEnd; every other
            // cut restores nothing.
            QCOMPARE(installing.rowCount() > 0, n == rowsEnd);
        }
    }

    // A download never opens a file it did not create: whatever holds its
    // name in the download folder stays as it was, and the download gets a
    // name of its own.
    void downloadNeverTouchesFilesOfOthers_data()
    {
        QTest::addColumn<QString>("occupant");
        QTest::addColumn<bool>("byLink"); // a bare link (page, hot list) or a market record
        QTest::newRow("the user's own file, bare link") << "user" << true;
        QTest::newRow("the user's own file, market record") << "user" << false;
        QTest::newRow("a finished row's APK") << "finished" << true;
        QTest::newRow("a finished row whose APK was moved away") << "finished, moved away" << false;
        QTest::newRow("a restored paused row's partial file") << "restored" << false;
        QTest::newRow("a dangling link out of the folder, bare link") << "dangling link" << true;
        QTest::newRow("a dangling link out of the folder, market record") << "dangling link" << false;
    }

    // Something already holds important.apk in the folder. The download must end in another file
    // in the same folder, and the occupant's bytes must not change.
    void downloadNeverTouchesFilesOfOthers()
    {
        QFETCH(QString, occupant);
        QFETCH(bool, byLink);
        serve(QStringLiteral("important.apk"), {{QStringLiteral("path"), smallApk}});
        const QString taken = downloadFolder() + QStringLiteral("/important.apk");
        // Lies outside the download folder: it holds the link target that must never be created
        // and takes the file that is moved away.
        QTemporaryDir outside;
        const QString landed = outside.filePath(QStringLiteral("landed.apk"));
        AppItemForm installed(false, nullptr);
        AppItemForm list(true, nullptr);
        QByteArray before;
        if (occupant == QLatin1String("user")) {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the user's own file");
            f.close();
        } else if (occupant.startsWith(QLatin1String("finished"))) {
            QVERIFY(QFile::copy(bigApk, taken));
            App done;
            done.appName = QStringLiteral("已装好");
            done.version = QStringLiteral("1");
            done.fileName = taken;
            done.downloadUrl = market->url() + QStringLiteral("files/important.apk");
            done.fromApkFile = true;
            // The finished row claims the occupied name and the same market URL that is downloaded
            // again.
            installed.removeApp(0, done);
            QCOMPARE(installed.rowCount(), 1);
            if (occupant.endsWith(QLatin1String("moved away")))
                QVERIFY(QFile::rename(taken, outside.filePath(QStringLiteral("moved.apk"))));
        } else if (occupant == QLatin1String("restored")) {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents(bigApk).left(100000));
            f.close();
            // A paused row written straight to the list file and restored; its partial file holds
            // the first 100,000 bytes of the big APK.
            InstallingEntry waiting;
            waiting.app = marketApp(QStringLiteral("big.apk"), QStringLiteral("大游戏"));
            waiting.app.fileName = taken;
            waiting.paused = true;
            QVERIFY(QueueFiles::write(QueueFiles::installingPath(), QueueFiles::encode(QList<InstallingEntry>{waiting})));
            QVERIFY(list.restore());
            QCOMPARE(list.rowCount(), 1);
        } else {
            // A link in the folder pointing to a path that does not exist, so opening the name for
            // writing would create a file outside.
            QVERIFY(QFile::link(landed, taken));
        }
        before = contents(taken);

        AppItem *row = nullptr;
        if (byLink) {
            // A bare link returns only success, so the new row is taken as the list's last one.
            QVERIFY(list.netInstallDo(market->url() + QStringLiteral("files/important.apk"), list.rowCount()));
            row = list.rows().constLast();
        } else {
            row = list.netInstallDo(marketApp(QStringLiteral("important.apk"), QStringLiteral("Important")),
                                    list.rowCount());
        }
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 20000);
        QCOMPARE(sha1(row->app.fileName), sha1(smallApk));
        QCOMPARE(QFileInfo(row->app.fileName).absolutePath(), downloadFolder());
        QVERIFY2(row->app.fileName != taken, qPrintable(row->app.fileName));
        QCOMPARE(contents(taken), before);
        // The link must still be a link, and its target must still be missing.
        if (occupant == QLatin1String("dangling link")) {
            QVERIFY(QFileInfo(taken).isSymLink());
            QVERIFY(!QFile::exists(landed));
        }
        // The finished row's file was moved away, yet the download did not reuse the name that row
        // claims.
        if (occupant.endsWith(QLatin1String("moved away")))
            QVERIFY(!QFile::exists(taken));
    }

    // Install links and their redirects lead to web addresses only: a market
    // whose redirect leads to a local file or to data: gets no game queued,
    // no row, no file and nothing in the saved list.
    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("file: APK") << QStringLiteral("file://%1");
        QTest::newRow("file: APK without a host part") << QStringLiteral("file:%1");
        QTest::newRow("data: ending in .apk") << QStringLiteral("data:application/octet-stream,PK%03%04.apk");
    }

    // Each location is reached in two ways, as the redirect behind a page's install link and as an
    // address handed straight to the queue, and the local copy must stay unchanged throughout.
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, location);
        QTemporaryDir local;
        const QString localApk = local.filePath(QStringLiteral("local.apk"));
        QVERIFY(QFile::copy(smallApk, localApk));
        if (location.contains(QLatin1String("%1")))
            location = location.arg(localApk);
        // The market answers its install route with a 302 to the local file or data: address and
        // serves a real icon, so only the redirect can make the job fail.
        replyWith(QStringLiteral("GET /go/game.cgi"),
                  {{QStringLiteral("status"), 302}, {QStringLiteral("body"), QString()},
                   {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), location}}}});
        replyWith(QStringLiteral("GET /icons/game.png"),
                  {{QStringLiteral("body"), QStringLiteral("\u0089PNG icon")}, {QStringLiteral("content_type"), QStringLiteral("image/png")}});

        // The page's install link: the redirect is followed and refused.
        QNetworkAccessManager network;
        auto *job = new InstallData(QStringLiteral("本地游戏"), market->url() + QStringLiteral("icons/game.png"),
                                    market->url() + QStringLiteral("go/game.cgi"));
        QSignalSpy ready(job, &InstallData::ready);
        QSignalSpy failed(job, &InstallData::failed);
        // The job must report failure within 20 seconds and never report ready.
        job->start(&network);
        QVERIFY(failed.wait(20000));
        QCOMPARE(ready.count(), 0);

        // The address itself handed to the queue (an update, a restored row).
        {
            AppItemForm list(true, nullptr);
            App game;
            game.appName = QStringLiteral("本地游戏");
            game.version = QStringLiteral("1");
            game.downloadUrl = location;
            // A non-web address is refused before any row is made.
            QVERIFY(!list.netInstallDo(game, 0));
            QCOMPARE(list.rowCount(), 0);
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible())
                    dlg->close();
            }

            // The market's own address, redirected there by the market.
            App redirected = game;
            redirected.appName = QStringLiteral("跳转游戏");
            redirected.downloadUrl = market->url() + QStringLiteral("go/game.cgi");
            // A web address that the market redirects to a local target does get a row, but the
            // row must end failed and not as a finished APK.
            AppItem *row = list.netInstallDo(redirected, 0);
            QVERIFY(row);
            QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 20000);
            QVERIFY(!row->app.fromApkFile);
            // Saved explicitly, so the checks below see this list's state.
            list.save();
        }
        const QByteArray saved = QueueFiles::read(QueueFiles::installingPath());
        const auto rows = QueueFiles::decodeInstalling(saved);
        // An empty file passes. Otherwise the file must decode, and every saved row must keep a
        // web address and not claim a finished file.
        QVERIFY(saved.isEmpty() || rows.has_value());
        for (const InstallingEntry &e : rows.value_or(QList<InstallingEntry>())) {
            QVERIFY2(e.app.downloadUrl.startsWith(QLatin1String("http")), qPrintable(e.app.downloadUrl));
            QVERIFY2(!e.app.fromApkFile, "a local file passed for a download");
        }
        // Anything the failed download left in the folder must be empty.
        for (const QString &name : folderEntries())
            QVERIFY2(QFileInfo(downloadFolder() + QLatin1Char('/') + name).size() == 0, qPrintable(name));
        QCOMPARE(sha1(localApk), sha1(smallApk));
    }

    // The saved lists are no proof of anything: a row they claim is a
    // download writes only into the download folder, and a file the program
    // did not download is never appended to, truncated or trashed.
    void tamperedListTouchesNoOtherFile_data()
    {
        QTest::addColumn<QString>("claim");
        QTest::addColumn<bool>("installedList");
        QTest::newRow("paused download into a file outside") << "outside" << false;
        QTest::newRow("paused download climbing out with ..") << "climbing" << false;
        QTest::newRow("paused download through a link in the folder") << "link" << false;
        QTest::newRow("download from a file: address") << "file address" << false;
        QTest::newRow("finished download outside, deleted with its file") << "downloaded outside" << false;
        QTest::newRow("dropped APK, deleted with its file") << "dropped" << false;
        QTest::newRow("installed row claiming a download outside") << "downloaded outside" << true;
    }

    // A hand-written list makes claims about a copy of the big APK outside the folder, next to a
    // row whose file really is in the folder. Restoring and using the rows must leave the outside
    // copy byte for byte as it was.
    void tamperedListTouchesNoOtherFile()
    {
        QFETCH(QString, claim);
        QFETCH(bool, installedList);
        serve(QStringLiteral("tamper.apk"), {{QStringLiteral("path"), smallApk}});
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.apk"));
        QVERIFY(QFile::copy(bigApk, victim));
        const QByteArray victimSum = sha1(victim);

        App tampered;
        tampered.appName = QStringLiteral("篡改");
        tampered.version = QStringLiteral("1");
        tampered.downloadUrl = market->url() + QStringLiteral("files/tamper.apk");
        tampered.fileName = victim;
        if (claim == QLatin1String("climbing"))
            tampered.fileName = downloadFolder() + QLatin1Char('/') + QDir(downloadFolder()).relativeFilePath(victim);
        if (claim == QLatin1String("link")) {
            tampered.fileName = downloadFolder() + QStringLiteral("/tamper.apk");
            // A link inside the folder that points at the victim, so writing through that name
            // would change it.
            QVERIFY(QFile::link(victim, tampered.fileName));
        }
        if (claim == QLatin1String("file address"))
            tampered.downloadUrl = QStringLiteral("file://") + victim;
        if (claim == QLatin1String("dropped"))
            tampered.downloadUrl.clear();
        // These two claims describe finished files; the others describe paused downloads halfway
        // through the victim's size.
        const bool downloaded = claim == QLatin1String("downloaded outside") || claim == QLatin1String("dropped");
        tampered.fromApkFile = downloaded;
        tampered.bytes = downloaded ? 0 : QFileInfo(victim).size() / 2;

        // A row that did download its file into the folder: its file may go.
        App own;
        own.appName = QStringLiteral("自己下载的");
        own.version = QStringLiteral("1");
        own.downloadUrl = market->url() + QStringLiteral("files/own.apk");
        own.fileName = downloadFolder() + QStringLiteral("/own.apk");
        own.fromApkFile = true;
        QVERIFY(QFile::copy(smallApk, own.fileName));

        if (installedList) {
            QVERIFY(QueueFiles::write(QueueFiles::installedPath(),
                                      QueueFiles::encode(QList<InstalledEntry>{{tampered, QStringLiteral("2024-01-01 10:00:00")},
                                                                               {own, QStringLiteral("2024-01-01 10:00:01")}})));
        } else {
            InstallingEntry first{tampered, true, false, QFileInfo(bigApk).size()};
            InstallingEntry second{own, false, false, QFileInfo(smallApk).size()};
            QVERIFY(QueueFiles::write(QueueFiles::installingPath(), QueueFiles::encode(QList<InstallingEntry>{first, second})));
        }
        AppItemForm list(!installedList, nullptr);
        QVERIFY(list.restore());
        AppItem *row = nullptr;
        AppItem *ownRow = nullptr;
        for (AppItem *r : list.rows())
            (r->app.fileName == own.fileName ? ownRow : row) = r;
        QVERIFY(ownRow);
        // Only the file really inside the folder counts as the row's own.
        QVERIFY(ownRow->ownsFile());

        if (claim == QLatin1String("file address")) {
            // A file: download address is refused on restore, so no row exists for it.
            QVERIFY(!row);
        } else if (!downloaded) {
            // The download goes on, but into a file of its own in the folder.
            QVERIFY(row);
            row->play();
            QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 20000);
            QCOMPARE(sha1(row->app.fileName), sha1(smallApk));
            QCOMPARE(QFileInfo(row->app.fileName).absolutePath(), downloadFolder());
            // A fresh file, neither the link nor the victim, receives the download.
            QVERIFY(!QFileInfo(row->app.fileName).isSymLink());
            if (claim == QLatin1String("link"))
                QVERIFY(QFileInfo(downloadFolder() + QStringLiteral("/tamper.apk")).isSymLink());
        } else {
            // Deleted with "move the file to the trash" ticked as well as can be.
            QVERIFY(row);
            QVERIFY(!row->ownsFile());
            QPointer<AppItem> watch(row);
            bool offered = true;
            answerRemoveDialog(true, true, &offered);
            row->deleteButtonWidget()->click();
            // The trash option must not even be shown for a file the row does not own.
            QVERIFY(!offered);
            QTRY_VERIFY(watch.isNull());
            // The own file's trip to the trash was started after the
            // victim's would have been: once it is there, the other is decided.
            answerRemoveDialog(true, true);
            ownRow->deleteButtonWidget()->click();
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trashed(own.fileName)), 10000);
            QVERIFY(!QFile::exists(trashed(victim)));
        }
        QVERIFY(QFile::exists(victim));
        QCOMPARE(sha1(victim), victimSum);
    }

    // Last: it ends the download thread as the application's quit does.
    void programEndWhileDownloading()
    {
        serve(QStringLiteral("end.apk"), {{QStringLiteral("throttle_bps"), 2000000}});
        qint64 partial = 0;
        {
            AppItemForm list(true, nullptr);
            AppItem *row = list.netInstallDo(marketApp(QStringLiteral("end.apk"), QStringLiteral("End")), 0);
            QTRY_VERIFY_WITH_TIMEOUT(row->app.bytes > 500000, 20000);
            QThread *downloads = DownloadTransfer::workerThread();
            // Quit and wait as at application exit, while the list still holds a running row.
            downloads->quit();
            QVERIFY(downloads->wait(5000));
            partial = QFileInfo(row->app.fileName).size();
        } // saved at the end without hanging on the ended thread
        const auto saved = QueueFiles::decodeInstalling(QueueFiles::read(QueueFiles::installingPath()));
        QVERIFY(saved.has_value());
        QCOMPARE(saved->size(), 1);
        // The row whose transfer stopped with the thread is saved as paused, with bytes equal to
        // what reached the disk.
        QCOMPARE(saved->at(0).paused, true);
        QCOMPARE(saved->at(0).app.bytes, partial);
    }
};

LUMBRA_TEST_MAIN(TestAppItemDownload)
#include "tst_appitemdownload.moc"
