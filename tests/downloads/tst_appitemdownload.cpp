#include "app/downloadsettings.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/downloadtransfer.h"
#include "downloads/queuefiles.h"
#include "ui/messagedlg.h"
#include "ui/removeappdlg.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/testmain.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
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
    MarketSim *market = nullptr;
    QString bigApk;
    QByteArray bigSum;
    QString smallApk;

    static QByteArray sha1(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&f);
        return hash.result();
    }

    void serve(const QString &name, QJsonObject entry)
    {
        if (!entry.contains(QStringLiteral("path")))
            entry.insert(QStringLiteral("path"), bigApk);
        QVERIFY(market->configure({{QStringLiteral("downloads"), QJsonObject{{name, entry}}}}));
    }

    App marketApp(const QString &name, const QString &label)
    {
        App app;
        app.appName = label;
        app.version = QStringLiteral("1.0");
        app.downloadUrl = market->url() + QStringLiteral("download/") + name;
        return app;
    }

    QJsonArray fileRequests(const QString &name) { return market->requests(QStringLiteral("/files/") + name); }

    static bool downloadedWithoutPhone(AppItem *row)
    {
        return !row->isDownloading() && row->app.fromApkFile
            && row->statusText() == QStringLiteral("请用USB数据线连接手机");
    }

    // Answers the next remove dialog: accept or not, with the trash option or not.
    static void answerRemoveDialog(bool accept, bool trash)
    {
        QTimer::singleShot(50, [accept, trash] {
            auto *dlg = qobject_cast<RemoveAppDlg *>(QApplication::activeModalWidget());
            if (!dlg) {
                answerRemoveDialog(accept, trash);
                return;
            }
            if (trash)
                dlg->removeFileBox()->click();
            if (accept)
                dlg->clickedOk();
            else
                dlg->clickedCancel();
        });
    }

private slots:
    void initTestCase()
    {
        auto *translator = new QTranslator(this);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        QCoreApplication::installTranslator(translator);
        market = new MarketSim;
        QVERIFY(market->isRunning());
        qputenv("LUMBRA_MARKET_URL", market->url().toUtf8());
        bigApk = builder.buildLarge({QStringLiteral("com.example.big"), QStringLiteral("大游戏"), 3,
                                     QStringLiteral("3.0"), ApkBuilder::png(8, 8, Qt::blue)},
                                    QStringLiteral("big.apk"), 6 * 1000 * 1000);
        QVERIFY2(!bigApk.isEmpty(), qPrintable(builder.error()));
        bigSum = sha1(bigApk);
        smallApk = builder.build({QStringLiteral("com.example.small"), QStringLiteral("Small"), 1,
                                  QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)});
        QVERIFY(!smallApk.isEmpty());
    }

    void cleanupTestCase() { delete market; }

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
        const qint64 partial = QFileInfo(row->app.fileName).size();
        QVERIFY(partial > 2000000);
        QCOMPARE(row->app.bytes, partial);
        const int percentAtPause = row->percentText().toInt();
        QVERIFY(percentAtPause > 20);

        row->play();
        QCOMPARE(row->statusText(), QStringLiteral("正在下载"));
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 30000);
        QCOMPARE(sha1(row->app.fileName), bigSum);
        QCOMPARE(row->app.appName, QStringLiteral("大游戏"));
        QCOMPARE(row->totalByteCount(), QFileInfo(bigApk).size());
        QCOMPARE(queued.count(), 0); // no phone: it waits

        const QJsonArray requests = fileRequests(QStringLiteral("big.apk"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(MarketSim::header(requests.at(0).toObject(), QStringLiteral("Range")).isNull());
        QCOMPARE(MarketSim::header(requests.at(1).toObject(), QStringLiteral("Range")),
                 QStringLiteral("bytes=%1-").arg(partial));
        // Both went through the redirects.
        QCOMPARE(market->requests(QStringLiteral("/download/big.apk")).size(), 4);
    }

    void cutConnectionFailsThenRetryResumes()
    {
        serve(QStringLiteral("cut.apk"), {{QStringLiteral("cut_after"), 1500000}});
        AppItemForm list(true, nullptr);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("cut.apk"), QStringLiteral("Cut")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 20000);
        QVERIFY(!row->failureReason().isEmpty());
        QCOMPARE(row->noteText(), row->failureReason());
        QVERIFY(row->pauseButtonWidget()->isVisible() || !row->pauseButtonWidget()->isHidden());
        QCOMPARE(row->pauseButtonWidget()->toolTip(), QStringLiteral("开始"));
        // Whatever arrived before the cut stays (Qt may drop what it had not handed over yet).
        const qint64 partial = QFileInfo(row->app.fileName).size();
        QVERIFY(partial > 0 && partial <= 1500000);
        QCOMPARE(row->app.bytes, partial);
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

    void errorAnswersAreNeverQueued_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("canned");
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
        if (!canned.isEmpty()) {
            QVERIFY(market->configure({{QStringLiteral("replies"),
                                        QJsonObject{{QStringLiteral("GET /files/err.apk"),
                                                     QJsonObject{{QStringLiteral("body"), canned},
                                                                 {QStringLiteral("content_type"), QStringLiteral("text/html")}}}}}}));
        }
        AppItemForm list(true, nullptr);
        QSignalSpy queued(&list, &AppItemForm::reinstall);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("err.apk"), QStringLiteral("Err")), 0);
        QSignalSpy install(row, &AppItem::install);
        QTRY_COMPARE_WITH_TIMEOUT(row->statusText(), QStringLiteral("下载失败"), 20000);
        QVERIFY(!row->failureReason().isEmpty());
        QCOMPARE(row->noteText(), row->failureReason());
        QVERIFY(!row->app.fromApkFile);
        QCOMPARE(install.count(), 0);
        QCOMPARE(queued.count(), 0);
        QVERIFY(QFileInfo(row->app.fileName).size() == 0 || !QFileInfo::exists(row->app.fileName));

        if (!canned.isEmpty())
            QVERIFY(market->configure({{QStringLiteral("replies"),
                                        QJsonObject{{QStringLiteral("GET /files/err.apk"), QJsonValue()}}}}));
        // The canned reply is keyed; replace it by the route again.
        if (!canned.isEmpty()) {
            market->reset();
            serve(QStringLiteral("err.apk"), QJsonObject{{QStringLiteral("path"), smallApk}});
        }
        row->pauseButtonWidget()->click();
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 20000);
        QCOMPARE(sha1(row->app.fileName), sha1(smallApk));
    }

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
        QVERIFY(!list.netInstallDo(QStringLiteral("file:///etc/passwd"), 0));
        QVERIFY(!list.netInstallDo(market->url() + QStringLiteral("files/.."), 0));
        QCOMPARE(list.rowCount(), 0);
        // The notice says so.
        int shown = 0;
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

    void deleteDialog()
    {
        QFETCH(bool, accept);
        QFETCH(bool, trash);
        serve(QStringLiteral("del.apk"), {{QStringLiteral("path"), smallApk}});
        AppItemForm list(true, nullptr);
        AppItem *row = list.netInstallDo(marketApp(QStringLiteral("del.apk"), QStringLiteral("Del")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 20000);
        const QString path = row->app.fileName;
        QPointer<AppItem> watch(row);
        answerRemoveDialog(accept, trash);
        row->deleteButtonWidget()->click();
        if (!accept) {
            QCOMPARE(list.rowCount(), 1);
            QVERIFY(QFile::exists(path));
            return;
        }
        QCOMPARE(list.rowCount(), 0);
        QTRY_VERIFY(watch.isNull());
        const QString trashFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Trash/files");
        if (trash) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 5000);
            QVERIFY2(QFile::exists(trashFolder + QLatin1Char('/') + QFileInfo(path).fileName()), qPrintable(trashFolder));
        } else {
            QTest::qWait(800); // the trash worker would have run by now
            QVERIFY(QFile::exists(path));
        }
    }

    void rowGoneWhileItsDialogIsOpen()
    {
        AppItemForm list(true, nullptr);
        App app;
        app.appName = QStringLiteral("Gone");
        app.version = QStringLiteral("1");
        app.fileName = smallApk;
        app.fromApkFile = true;
        AppItem *row = list.addApp(app, 0);
        QVERIFY(row);
        QSignalSpy removed(row, &AppItem::removeItem);
        const App shown = row->app;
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
        QTest::qWait(800);
        QVERIFY(QFile::exists(smallApk)); // nothing went to the trash
    }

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
            installed.removeApp(0, doneApp);
            QCOMPARE(installed.rowCount(), 1);
            time = installed.rows().at(0)->installedTimeText();
            QVERIFY(!time.isEmpty());
            // Saved as soon as the lists changed, not only at the end.
            QTRY_VERIFY(QFile::exists(QueueFiles::installingPath()) && QFile::exists(QueueFiles::installedPath()));
        }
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
        QCOMPARE(toFront.count(), 1);
        QCOMPARE(installing.rowCount(), 1);
        AppItem *row = installing.rows().at(0);
        QVERIFY(row->isPaused());
        QVERIFY(row->isDownloading());
        QCOMPARE(row->statusText(), QStringLiteral("暂停下载"));
        QCOMPARE(row->app.bytes, partial);
        QCOMPARE(row->percentText(), QString::number((partial - 1) * 100 / total));
        QTest::qWait(300);
        QCOMPARE(fileRequests(QStringLiteral("keep.apk")).size(), 1); // stays paused
        QVERIFY(QFile::exists(QueueFiles::installingPath()));         // kept until the next save
        row->play();
        QTRY_VERIFY_WITH_TIMEOUT(downloadedWithoutPhone(row), 30000);
        QCOMPARE(sha1(row->app.fileName), bigSum);
    }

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
        for (int n = 0; n < whole.size(); ++n) {
            QFile f(QueueFiles::installingPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(whole.left(n));
            f.close();
            AppItemForm installing(true, nullptr);
            installing.restore();
            QCOMPARE(installing.rowCount(), 0);
        }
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
            downloads->quit();
            QVERIFY(downloads->wait(5000));
            partial = QFileInfo(row->app.fileName).size();
        } // saved at the end without hanging on the ended thread
        const auto saved = QueueFiles::decodeInstalling(QueueFiles::read(QueueFiles::installingPath()));
        QVERIFY(saved.has_value());
        QCOMPARE(saved->size(), 1);
        QCOMPARE(saved->at(0).paused, true);
        QCOMPARE(saved->at(0).app.bytes, partial);
    }
};

LUMBRA_TEST_MAIN(TestAppItemDownload)
#include "tst_appitemdownload.moc"
