// Split-APK sets reach the install queue by every road a single APK takes:
// a drop on the main window, a second start handing its files over, and a
// market page's install link that leads to a set. Each gives one row with
// the base APK's label and icon and the size of the whole set.
#include "app/downloadsettings.h"
#include "app/paths.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/qtinstall.h"
#include "downloads/queuefiles.h"
#include "platform/singleinstance.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/splitsetwriter.h"
#include "support/testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QThread>
#include <QTranslator>

class TestSplitSetQueue : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    AdbServer *adb = nullptr;
    MarketSim *market = nullptr;
    QTemporaryDir folder;
    QString splitApk;
    std::unique_ptr<MainWindow> window;

    // A set of each layout: base, a processor and a density split (and an
    // expansion file in the .xapk); its total size in bytes.
    // The queue takes an app once per label and version: each set gets a base
    // with a label of its own (the file name without its suffix).
    QString writeSet(const QString &name, qint64 *total)
    {
        const QString baseApk = builder.build({QStringLiteral("com.game.queue"), QFileInfo(name).completeBaseName(), 3,
                                               QStringLiteral("3.1"), ApkBuilder::png(24, 24, Qt::darkGreen)},
                                              QFileInfo(name).completeBaseName() + QStringLiteral(".apk"));
        if (baseApk.isEmpty())
            return QString();
        const QString package = QStringLiteral("com.game.queue");
        const QString obb = QStringLiteral("Android/obb/com.game.queue/main.3.com.game.queue.obb");
        QList<ZipEntry> entries;
        if (name.endsWith(QLatin1String(".xapk"))) {
            entries << ZipEntry{QStringLiteral("manifest.json"),
                                xapkManifest(package, 3,
                                             {{QStringLiteral("base.apk"), QStringLiteral("base")},
                                              {QStringLiteral("config.arm64_v8a.apk"), QStringLiteral("config.arm64_v8a")},
                                              {QStringLiteral("config.xxhdpi.apk"), QStringLiteral("config.xxhdpi")}},
                                             {{obb, obb}})}
                    << fileEntry(QStringLiteral("base.apk"), baseApk)
                    << fileEntry(QStringLiteral("config.arm64_v8a.apk"), splitApk)
                    << fileEntry(QStringLiteral("config.xxhdpi.apk"), splitApk) << ZipEntry{obb, QByteArray(300000, 'o')};
        } else if (name.endsWith(QLatin1String(".apks"))) {
            entries << fileEntry(QStringLiteral("splits/base-master.apk"), baseApk)
                    << fileEntry(QStringLiteral("splits/base-arm64_v8a.apk"), splitApk)
                    << fileEntry(QStringLiteral("splits/base-xxhdpi.apk"), splitApk);
        } else {
            entries << ZipEntry{QStringLiteral("info.json"), apkmInfo(package, 3)} << fileEntry(QStringLiteral("base.apk"), baseApk)
                    << fileEntry(QStringLiteral("split_config.arm64_v8a.apk"), splitApk)
                    << fileEntry(QStringLiteral("split_config.xxhdpi.apk"), splitApk);
        }
        // Parts that pack well: the archive is much smaller than the set.
        entries.last().content.append(QByteArray(400000, '\0'));
        *total = 0;
        for (const ZipEntry &entry : entries) {
            if (!entry.name.endsWith(QLatin1String(".json")))
                *total += entry.content.size();
        }
        const QString path = folder.filePath(name);
        QFile::remove(path);
        return writeZip(path, entries) ? path : QString();
    }

    static void addLayouts()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("xapk") << "队列游戏.xapk";
        QTest::newRow("apks") << "Queue game.apks";
        QTest::newRow("apkm") << "Queue GAME.APKM";
    }

    // The file's one new row of the queue shows the base's label and icon and the set's size.
    void checkOneRow(const QString &file, int rowsBefore, qint64 total)
    {
        AppItemForm *list = window->installForm()->installingList();
        QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), rowsBefore + 1, 20000);
        AppItem *row = nullptr;
        for (AppItem *candidate : list->rows()) {
            if (QFileInfo(candidate->app.fileName).fileName() == QFileInfo(file).fileName()
                || candidate->app.downloadUrl.endsWith(QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(file).fileName()))))
                row = candidate;
        }
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(!row->isDownloading() && row->app.fromApkFile, 30000);
        QCOMPARE(row->app.appName, QFileInfo(file).completeBaseName());
        QCOMPARE(row->app.packageName, QStringLiteral("com.game.queue"));
        QCOMPARE(row->app.version, QStringLiteral("3.1"));
        QVERIFY(!row->app.iconPixmap().isNull());
        QCOMPARE(QFileInfo(row->app.fileName).fileName(), QFileInfo(file).fileName());
        const QString size = formatSize(QString::number(total));
        QCOMPARE(row->app.size, size);
        bool shown = false;
        for (const QLabel *label : row->findChildren<QLabel *>())
            shown = shown || label->text() == size;
        QVERIFY2(shown, qPrintable(size));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(ApkBuilder::frameworkRes()), "android-framework-res is not installed");
        adb = new AdbServer;
        QVERIFY(adb->isRunning());
        market = new MarketSim;
        QVERIFY(market->isRunning());
        qputenv("LUMBRA_MARKET_URL", market->url().toUtf8());
        auto *translator = new QTranslator(qApp);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        qApp->installTranslator(translator);
        MainWindowHooks::instance().quitApplication = [](int) {};
        splitApk = builder.build({QStringLiteral("com.game.piece"), QStringLiteral("piece"), 3});
        QVERIFY2(!splitApk.isEmpty(), qPrintable(builder.error()));
        // One window for all: each road adds its own row to the same queue.
        window = std::make_unique<MainWindow>();
    }

    void cleanupTestCase()
    {
        window.reset();
        delete market;
        delete adb;
    }


    void dropOnTheWindow_data() { addLayouts(); }
    void dropOnTheWindow()
    {
        QFETCH(QString, name);
        qint64 total = 0;
        const QString set = writeSet(QStringLiteral("放下的") + name, &total);
        QVERIFY(!set.isEmpty());
        const int before = window->installForm()->installingList()->rowCount();
        window->tabWidget()->setCurrentIndex(0);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(set)});
        mime.setText(QUrl::fromLocalFile(set).toString());
        // As a drag arrives: it enters, moves, drops.
        QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDragMoveEvent move(QPoint(110, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &move);
        QDropEvent drop(QPointF(110, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        checkOneRow(set, before, total);
        QCOMPARE(window->tabWidget()->currentWidget(), window->page(QStringLiteral("apks")));
    }

    void secondStartHandsOver_data() { addLayouts(); }
    void secondStartHandsOver()
    {
        QFETCH(QString, name);
        qint64 total = 0;
        const QString set = writeSet(QStringLiteral("handed over ") + name, &total);
        const int before = window->installForm()->installingList()->rowCount();
        // As the program's start-up wires the running instance to its window.
        SingleInstance running(QStringLiteral("splitset-queue"));
        QVERIFY(running.listen());
        connect(&running, &SingleInstance::installRequested, window.get(), &MainWindow::installFiles);
        const SingleInstance second(QStringLiteral("splitset-queue"));
        bool delivered = false;
        QThread *thread = QThread::create([&] { delivered = second.send(SingleInstance::InstallFiles, {set}, 5000); });
        QSignalSpy done(thread, &QThread::finished);
        thread->start();
        QVERIFY(done.wait(20000));
        thread->wait();
        delete thread;
        QVERIFY(delivered);
        checkOneRow(set, before, total);
    }

    // A page's install link whose address leads (through a redirect) to a set.
    void marketLinkLeadingToASet_data() { addLayouts(); }
    void marketLinkLeadingToASet()
    {
        QFETCH(QString, name);
        qint64 total = 0;
        const QString set = writeSet(QStringLiteral("linked-") + name, &total);
        const QString served = QFileInfo(set).fileName();
        QVERIFY(market->configure({{QStringLiteral("downloads"),
                                    QJsonObject{{served, QJsonObject{{QStringLiteral("path"), set}}}}}}));
        const int before = window->installForm()->installingList()->rowCount();
        QtInstall bridge;
        // A name of its own per row: the bridge takes each game's link once.
        bridge.install(QStringLiteral("rozurir://type=apk&name=队列游戏 %3&icon=%1static/icon/1.png&url=%1download/%2")
                           .arg(market->url(), QString::fromLatin1(QUrl::toPercentEncoding(served)),
                                QString::fromLatin1(QTest::currentDataTag())));
        checkOneRow(set, before, total);
        // The download keeps the set's suffix, so it is read as a set again later.
        const QString downloaded = QDir(DownloadSettings::instance()->downloadPath).filePath(served);
        QCOMPARE(QFileInfo(downloaded).size(), QFileInfo(set).size());
    }
};

LUMBRA_TEST_MAIN(TestSplitSetQueue)
#include "tst_splitsetqueue.moc"
