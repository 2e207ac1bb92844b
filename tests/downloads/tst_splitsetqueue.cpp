// Split-APK sets reach the install queue by every road a single APK takes:
// a drop on the main window, a second start handing its files over, and a
// market page's install link that leads to a set. Each gives one row with
// the base APK's label and icon and the size of the whole set; with a phone
// of each profile attached, the set ends installed on it from every road.
#include "app/downloadsettings.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "device/phone.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/qtinstall.h"
#include "downloads/queuefiles.h"
#include "platform/singleinstance.h"
#include "widgets/filefilters.h"
#include "widgets/messagedlg.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/splitsetwriter.h"
#include "support/testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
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

    // The phone of the rows that install, kept while the profile stays.
    std::unique_ptr<SimPhone> phone;
    QString phoneProfile;
    // Split APKs of the installed game, by configuration ("arm64_v8a").
    QHash<QString, QString> gameSplits;
    std::unique_ptr<QtInstall> bridge;
    static constexpr int gameVersion = 3;

    static QString gamePackage() { return QStringLiteral("com.game.whole"); }
    static QString obbName() { return QStringLiteral("main.3.com.game.whole.obb"); }
    static QString storage(const QString &profile)
    {
        return profile == QLatin1String("modern") ? QStringLiteral("/storage/emulated/0") : QStringLiteral("/mnt/sdcard");
    }

    // The phone of profile, attached and taken by the window as its phone.
    void usePhone(const QString &profile)
    {
        if (phone && phoneProfile == profile)
            return;
        phone.reset();
        phoneProfile.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!Phone::instance().isConnected(), 30000);
        phone = std::make_unique<SimPhone>(SimPhone::profileArguments(profile));
        QVERIFY(phone->waitAttached());
        phoneProfile = profile;
        QTRY_VERIFY_WITH_TIMEOUT(Phone::instance().isConnected() && Phone::instance().serialNumber() == phone->serial(), 30000);
    }

    // The set of one row, with a base labelled label. A phone of today gets
    // processor, density and language splits beside the base; the older phone
    // (no install sessions) a set of the base alone; fault "x86" offers only
    // processors no phone here has, fault "old phone" the splits to the older
    // phone. The .xapk carries an expansion file too.
    QString writeGameSet(const QString &fileName, const QString &label, const QString &profile, const QString &fault)
    {
        QStringList configs;
        if (fault == QLatin1String("x86"))
            configs = QStringList{QStringLiteral("x86"), QStringLiteral("x86_64")};
        else if (profile == QLatin1String("modern") || fault == QLatin1String("old phone"))
            configs = QStringList{QStringLiteral("arm64_v8a"), QStringLiteral("armeabi_v7a"), QStringLiteral("xhdpi"),
                                  QStringLiteral("xxhdpi"), QStringLiteral("zh"), QStringLiteral("en")};
        for (const QString &config : std::as_const(configs)) {
            if (gameSplits.contains(config))
                continue;
            ApkRecipe split{gamePackage(), QString(), gameVersion, QStringLiteral("3.1"), QByteArray()};
            split.split = QStringLiteral("config.") + config;
            gameSplits.insert(config, builder.build(split, QStringLiteral("whole-%1.apk").arg(config)));
            if (gameSplits.value(config).isEmpty())
                return QString();
        }
        ApkRecipe baseRecipe{gamePackage(), label, gameVersion, QStringLiteral("3.1"), ApkBuilder::png(24, 24, Qt::darkBlue)};
        baseRecipe.splitRequired = !configs.isEmpty();
        const QString baseApk = builder.build(baseRecipe, QFileInfo(fileName).completeBaseName() + QStringLiteral("-base.apk"));
        if (baseApk.isEmpty())
            return QString();
        const QString obb = QStringLiteral("Android/obb/%1/%2").arg(gamePackage(), obbName());
        QList<ZipEntry> entries;
        const QString kind = QFileInfo(fileName).suffix();
        if (kind == QLatin1String("xapk")) {
            QList<QPair<QString, QString>> listed{{QStringLiteral("base.apk"), QStringLiteral("base")}};
            entries << fileEntry(QStringLiteral("base.apk"), baseApk);
            for (const QString &config : std::as_const(configs)) {
                listed << qMakePair(QStringLiteral("config.%1.apk").arg(config), QStringLiteral("config.") + config);
                entries << fileEntry(QStringLiteral("config.%1.apk").arg(config), gameSplits.value(config));
            }
            entries.prepend({QStringLiteral("manifest.json"), xapkManifest(gamePackage(), gameVersion, listed, {{obb, obb}})});
            entries << ZipEntry{obb, QByteArray(300000, 'o')};
        } else if (kind == QLatin1String("apks")) {
            entries << fileEntry(QStringLiteral("splits/base-master.apk"), baseApk);
            for (const QString &config : std::as_const(configs))
                entries << fileEntry(QStringLiteral("splits/base-%1.apk").arg(config), gameSplits.value(config));
        } else {
            entries << ZipEntry{QStringLiteral("info.json"), apkmInfo(gamePackage(), gameVersion)}
                    << fileEntry(QStringLiteral("base.apk"), baseApk);
            for (const QString &config : std::as_const(configs))
                entries << fileEntry(QStringLiteral("split_config.%1.apk").arg(config), gameSplits.value(config));
        }
        const QString path = folder.filePath(fileName);
        QFile::remove(path);
        return writeZip(path, entries) ? path : QString();
    }

    // The set reaches the queue by one road, as each road's own code receives it.
    void deliver(const QString &entry, const QString &set, const QString &label)
    {
        if (entry == QLatin1String("drop")) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(set)});
            mime.setText(QUrl::fromLocalFile(set).toString());
            QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(110, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &drop);
        } else if (entry == QLatin1String("picker")) {
            // The picker offers the suffix; the paths it gives go to the queue.
            QVERIFY(apkFileFilter().contains(QStringLiteral("*.") + QFileInfo(set).suffix()));
            window->installForm()->fileDropped(QStringList{set});
        } else if (entry == QLatin1String("hand-over")) {
            handOver(QStringLiteral("splitset-whole"), set);
            if (QTest::currentTestFailed())
                return;
        } else if (entry == QLatin1String("command line")) {
            // The first start hands the files of its command line to its window.
            const StartupRequest request = parseCommandLine({QStringLiteral("lumbra"), set});
            QCOMPARE(int(request.which), int(StartupRequest::Install));
            QCOMPARE(request.apkFiles, QStringList{set});
            for (const QString &file : request.apkFiles)
                emit window->fileDropped(file);
        } else {
            const QString served = QFileInfo(set).fileName();
            QVERIFY(market->configure({{QStringLiteral("downloads"),
                                        QJsonObject{{served, QJsonObject{{QStringLiteral("path"), set}}}}}}));
            // The page's bridge outlives the click: the download's job is its child.
            if (!bridge)
                bridge = std::make_unique<QtInstall>();
            bridge->install(QStringLiteral("rozurir://type=apk&name=%3&icon=%1static/icon/1.png&url=%1download/%2")
                                .arg(market->url(), QString::fromLatin1(QUrl::toPercentEncoding(served)), label));
        }
    }

    // Parts the installer left in the phone's temporary folder.
    QStringList stagedParts()
    {
        QStringList left;
        for (const QString &path : phone->filesUnder(QStringLiteral("/data/local/tmp")).keys()) {
            if (path.contains(QLatin1String("lumbra-")))
                left << path;
        }
        return left;
    }

    static MessageDlg *visibleMessage()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible())
                return dlg;
        }
        return nullptr;
    }

    static AppItem *rowOf(AppItemForm *list, const QString &fileName)
    {
        for (AppItem *row : list->rows()) {
            if (QFileInfo(row->app.fileName).fileName() == fileName)
                return row;
        }
        return nullptr;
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

private:
    // A second start hands set to the running one, wired to the window as
    // the program's start-up does.
    void handOver(const QString &channel, const QString &set)
    {
        SingleInstance running(channel);
        QVERIFY(running.listen());
        connect(&running, &SingleInstance::installRequested, window.get(), &MainWindow::installFiles);
        const SingleInstance second(channel);
        bool delivered = false;
        QThread *thread = QThread::create([&] { delivered = second.send(SingleInstance::InstallFiles, {set}, 5000); });
        QSignalSpy done(thread, &QThread::finished);
        thread->start();
        QVERIFY(done.wait(20000));
        thread->wait();
        delete thread;
        QVERIFY(delivered);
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
        bridge.reset();
        window.reset();
        phone.reset();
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
        handOver(QStringLiteral("splitset-queue"), set);
        if (QTest::currentTestFailed())
            return;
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

    // A set's base is copied out of its archive to be read: the drop returns
    // at once with a row standing for the file, and the row gets the base's
    // label, icon and version once they are read.
    void dropReturnsBeforeTheBaseIsRead()
    {
        ApkRecipe big{QStringLiteral("com.game.big"), QStringLiteral("大型游戏"), 3, QStringLiteral("3.2"),
                      ApkBuilder::png(24, 24, Qt::darkRed)};
        const QString baseApk = builder.buildLarge(big, QStringLiteral("big-base.apk"), 8 * 1024 * 1024);
        QVERIFY2(!baseApk.isEmpty(), qPrintable(builder.error()));
        const QString set = folder.filePath(QStringLiteral("大型游戏.apks"));
        QVERIFY(writeZip(set, {fileEntry(QStringLiteral("splits/base-master.apk"), baseApk),
                               fileEntry(QStringLiteral("splits/base-arm64_v8a.apk"), splitApk)}));
        AppItemForm *list = window->installForm()->installingList();
        const int before = list->rowCount();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(set)});
        mime.setText(QUrl::fromLocalFile(set).toString());
        // Dropped twice before it is read: still the one row.
        for (int i = 0; i < 2; ++i) {
            QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &enter);
            QDropEvent drop(QPointF(110, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &drop);
        }

        // The drop has returned; the reader's answer waits for the event loop.
        QCOMPARE(list->rowCount(), before + 1);
        AppItem *row = rowOf(list, QFileInfo(set).fileName());
        QVERIFY(row);
        QVERIFY(row->isReading());
        QCOMPARE(row->app.appName, QFileInfo(set).fileName());
        QCOMPARE(row->statusText(), QStringLiteral("正在读取安装包"));
        const QString shots = qEnvironmentVariable("LUMBRA_SHOT_FOLDER");
        if (!shots.isEmpty()) {
            // The list shows a new row by a queued call, as the reader answers:
            // shown here by hand, so that the answer stays queued.
            row->show();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            window->installForm()->grab().save(shots + QStringLiteral("/split-row-reading.png"));
        }

        QTRY_VERIFY_WITH_TIMEOUT(!row->isReading(), 60000);
        QCOMPARE(list->rowCount(), before + 1);
        QCOMPARE(row->app.appName, QStringLiteral("大型游戏"));
        QCOMPARE(row->app.version, QStringLiteral("3.2"));
        QCOMPARE(row->app.packageName, QStringLiteral("com.game.big"));
        QVERIFY(!row->app.iconPixmap().isNull());
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("labelName"))->text(), QStringLiteral("大型游戏"));
        QVERIFY(row->app.fromApkFile);
        if (!shots.isEmpty())
            window->installForm()->grab().save(shots + QStringLiteral("/split-row-read.png"));
        // Read, it is the one row, and with no phone here it waits for one.
        QCOMPARE(list->rowCount(), before + 1);
        QCOMPARE(row->statusText(), QStringLiteral("请用USB数据线连接手机"));
    }

    // A damaged set dropped: its row goes again and the message says why.
    void damagedSetDroppedIsExplained()
    {
        const QString set = folder.filePath(QStringLiteral("坏的.xapk"));
        QFile file(set);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write(QByteArray("PK\x03\x04 this is no archive"));
        file.close();
        AppItemForm *list = window->installForm()->installingList();
        const int before = list->rowCount();
        window->installForm()->fileDropped(set);
        QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), before, 30000);
        MessageDlg *shown = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((shown = visibleMessage()) != nullptr, 30000);
        QVERIFY2(shown->message().contains(QStringLiteral("损坏")), qPrintable(shown->message()));
        shown->close();
    }

    // Every road, every layout, every phone: the set ends installed with the
    // parts the phone needs, and its row says so. A set no phone here can
    // take is refused with the reason, and nothing reaches the phone.
    void installsFromEveryRoad_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        for (const QString &profile : SimPhone::profiles()) {
            for (const char *kind : {"xapk", "apks", "apkm"}) {
                for (const char *entry : {"drop", "picker", "hand-over", "command line", "market"})
                    QTest::addRow("%s, %s, %s", qPrintable(profile), kind, entry)
                        << profile << QString::fromLatin1(kind) << QString::fromLatin1(entry) << QString() << QString();
            }
            if (profile == QLatin1String("classic"))
                QTest::newRow("classic, xapk with splits, hand-over")
                    << profile << "xapk" << "hand-over" << "old phone" << QStringLiteral("这部手机的安卓版本低于 5.0");
            else
                QTest::addRow("%s, apks for x86 only, drop", qPrintable(profile))
                    << profile << "apks" << "drop" << "x86" << QStringLiteral("这个安装包只适用于 x86、x86_64 处理器");
        }
    }

    void installsFromEveryRoad()
    {
        QFETCH(QString, profile);
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        if (!phone) {
            // The rows of the roads above were queued without a phone: they go.
            Settings::instance()->installApk = true;
            AppItemForm *list = window->installForm()->installingList();
            for (AppItem *row : list->rows())
                list->removeItem(row, true);
        }
        usePhone(profile);
        if (QTest::currentTestFailed())
            return;
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString fileName = QString(tag).replace(QStringLiteral(", "), QStringLiteral("-")).replace(QLatin1Char(' '), QLatin1Char('-'))
            + QLatin1Char('.') + kind;
        const QString label = QStringLiteral("整装游戏 ") + tag;
        const QString set = writeGameSet(fileName, label, profile, fault);
        QVERIFY2(!set.isEmpty(), qPrintable(builder.error()));
        const QString obbFolder = storage(profile) + QStringLiteral("/Android/obb/") + gamePackage();
        phone->resetLog();

        deliver(entry, set, label);
        if (QTest::currentTestFailed())
            return;

        const auto installed = [&] {
            for (const QJsonValue &v : phone->state().value(QStringLiteral("apps")).toArray()) {
                if (v.toObject().value(QStringLiteral("package")).toString() == gamePackage())
                    return v.toObject();
            }
            return QJsonObject();
        };
        if (!fault.isEmpty()) {
            AppItemForm *list = window->installForm()->installingList();
            QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, fileName) && rowOf(list, fileName)->failureReason().contains(reason), 60000);
            AppItem *row = rowOf(list, fileName);
            QCOMPARE(row->statusText(), QStringLiteral("安装失败"));
            QVERIFY(installed().isEmpty());
            QVERIFY(phone->filesUnder(obbFolder).isEmpty());
            QVERIFY(stagedParts().isEmpty());
            // No part was sent: no session, no streamed install, no push of
            // an APK or an expansion file (the phone page may push its own tools).
            for (const QJsonValue &v : phone->received()) {
                const QJsonObject record = v.toObject();
                const QString type = record.value(QStringLiteral("type")).toString();
                const QString path = record.value(QStringLiteral("path")).toString();
                QVERIFY2(type != QLatin1String("session") && type != QLatin1String("streamed_install")
                             && !(type == QLatin1String("sync") && (path.contains(gamePackage()) || path.contains(QLatin1String("lumbra-")))),
                         qPrintable(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))));
            }
            list->removeItem(row, true);
            return;
        }

        AppItemForm *finished = window->installForm()->installedList();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(finished, fileName), 90000);
        AppItem *row = rowOf(finished, fileName);
        QCOMPARE(row->statusText(), QStringLiteral("安装成功"));
        QCOMPARE(row->app.appName, label);
        const QJsonObject app = installed();
        QVERIFY(!app.isEmpty());
        QStringList splits;
        for (const QJsonValue &v : app.value(QStringLiteral("splits")).toArray())
            splits << v.toString();
        // The first processor the phone lists, the density nearest its 440
        // dpi and its language; the older phone takes the base alone.
        const QStringList expected = profile == QLatin1String("modern")
            ? QStringList{QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xxhdpi"), QStringLiteral("config.zh")}
            : QStringList();
        QCOMPARE(splits, expected);
        const QJsonObject obbs = phone->filesUnder(obbFolder);
        if (kind == QLatin1String("xapk")) {
            QCOMPARE(obbs.keys(), QStringList{obbFolder + QLatin1Char('/') + obbName()});
            QCOMPARE(obbs.value(obbFolder + QLatin1Char('/') + obbName()).toInteger(), 300000);
        } else {
            QVERIFY(obbs.isEmpty());
        }
        QCOMPARE(phone->state().value(QStringLiteral("sessions")).toArray().size(), 0);
        // The app manager may be putting its agent on the phone through the
        // same staging folder meanwhile: its part goes when that install ends,
        // a part of the game's would stay.
        QTRY_VERIFY_WITH_TIMEOUT(stagedParts().isEmpty(), 30000);
        // The next row starts from a phone without the game.
        QVERIFY(phone->uninstall(gamePackage()));
        phone->removeFiles(obbFolder);
    }
};

LUMBRA_TEST_MAIN(TestSplitSetQueue)
#include "tst_splitsetqueue.moc"
