// The "应用管理" tab of the main window with a real adb server, a simulated
// phone with its agent and the market simulator: the placeholder stands in
// until the list is read, updates leave through the window's updateApp, and
// an unplugged phone brings the placeholder and then the connection help back.
#include "support/testmain.h"

#include "app/settings.h"
#include "apps/appmanagerform.h"
#include "apps/appmanagerprvform.h"
#include "apps/updateappdlg.h"
#include "apps/updateappitem.h"
#include "device/phone.h"
#include "device/phoneunconnectform.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testpeers.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QImage>
#include <cmath>
#include <memory>

class TestAppManagerTab : public QObject
{
    Q_OBJECT
private slots:
    // Starts the shared adb server, market simulator and agent port once for the class. recommend
    // and update_check are switched off before any MainWindow exists, and the quit hook becomes a
    // no-op, so a request to quit never ends the test process.
    void initTestCase()
    {
        TestPeers::Options options = TestPeers::Options::withMarket();
        options.agentPort = true;
        QVERIFY2(m_peers.start(options), qPrintable(m_peers.error()));
        m_market = m_peers.market();
        Settings::instance()->recommend = false;
        Settings::instance()->update_check = false;
        MainWindowHooks::instance().quitApplication = [](int) {};
    }

    // The Phone singleton stops connecting before the peers go down.
    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        m_peers.stop();
    }

    void tabFollowsPhoneAndListing()
    {
        ApkBuilder builder;
        // The agent APK is built first and handed to the market as agent_apk. The market also
        // offers com.tab.game at versionCode 9, which makes the phone's copy outdated below.
        const QString agentApk = builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("游戏助手"), 3,
                                                QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY(!agentApk.isEmpty());
        QVERIFY(m_market->configure({{"agent_apk", agentApk},
                                     {"games", QJsonObject{{"com.tab.game", QJsonObject{
                                         {"id", 701}, {"versionCode", 9}, {"versionName", "9.0"},
                                         {"download_url", "http://dl.example/game.apk"}}}}}}));
        SimPhone *phone = m_peers.addPhone();
        QVERIFY2(phone, qPrintable(m_peers.error()));
        QVERIFY(!phone->addApp(agentApk).isEmpty());
        // The agent lists one app, com.tab.game at version 1, plus 3 extra apps. The view
        // therefore shows 1 + 3 = 4 installed entries, and the update check finds exactly one
        // newer version (1 against 9).
        const QJsonObject control{
            {"config", QJsonObject{{"extra_apps", 3},
                                   {"apps", QJsonArray{QJsonObject{{"name", "老游戏"}, {"package", "com.tab.game"},
                                                                   {"size", 1000}, {"versionName", "1.0"},
                                                                   {"version", 1}}}}}},
            {"action", "start"}};
        phone->request("POST", QStringLiteral("/agent"), QJsonDocument(control).toJson(QJsonDocument::Compact));

        // The window is built after the phone is set up, but the listing only arrives later. At
        // first the placeholder is shown and spinning while the form is hidden.
        MainWindow w;
        QWidget *tab = w.page(QStringLiteral("apps"));
        AppManagerForm *form = w.appManager();
        AppManagerPrvForm *placeholder = w.appManagerPlaceholder();
        QVERIFY(tab && form && placeholder);
        QCOMPARE(w.tabWidget()->tabText(w.tabWidget()->indexOf(tab)), QStringLiteral("应用管理"));
        QVERIFY(placeholder->isVisibleTo(tab));
        QVERIFY(!form->isVisibleTo(tab));
        QVERIFY(placeholder->isSpinning());

        QList<App> updates;
        // Each emitted App is copied out of its pointer at once, so the checks below do not rely
        // on the window keeping it.
        connect(&w, &MainWindow::updateApp, this, [&](App *app) { updates.append(*app); });
        // The spy is attached before the form turns visible, so a check that ends early is still
        // counted.
        QSignalSpy checked(form, &AppManagerForm::updateCheckEnded);

        // Phone found, list read: the view takes the placeholder's place.
        QTRY_VERIFY_WITH_TIMEOUT(form->isVisibleTo(tab), 60000);
        QVERIFY(!placeholder->isVisibleTo(tab));
        QVERIFY(!placeholder->isSpinning());
        QCOMPARE(placeholder->statusText(), QStringLiteral("正在获取手机应用"));
        QCOMPARE(form->installedEntries().size(), 4);

        // The update offered by the notice reaches the window's updateApp.
        QVERIFY(checked.count() > 0 || checked.wait(15000));
        QCOMPARE(checked.at(0).at(0).toInt(), 1);
        QVERIFY(form->updateDialog());
        // Its "设置" stands out from the strip it sits on, inside the window's style.
        {
            UpdateAppDlg *notice = form->updateDialog();
            auto *settings = notice->findChild<QPushButton *>(QStringLiteral("settingButton"));
            QVERIFY(settings && settings->isVisible());
            QCOMPARE(settings->text(), QStringLiteral("设置"));
            const QImage shot = notice->grab(QRect(settings->mapTo(notice, QPoint(0, 0)), settings->size())).toImage();
            // sRGB relative luminance, and the contrast ratio (lighter + 0.05) / (darker + 0.05).
            // Pixel (1,1) is taken as the strip; the largest ratio of any pixel against it must
            // reach 2.2. Black on white gives 1.05 / 0.05 = 21, and equal colours give 1.
            auto luminance = [](const QColor &c) {
                auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
                return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
            };
            const double back = luminance(shot.pixelColor(1, 1));
            double contrast = 1;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const double l = luminance(shot.pixelColor(x, y));
                    contrast = std::max(contrast, (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05));
                }
            }
            QVERIFY2(contrast >= 2.2, qPrintable(QString::number(contrast)));
        }
        // Clicking emits updateApp directly, so the list holds one entry right away. Its download
        // URL comes back with the market channel parameter appended.
        form->updateDialog()->items().at(0)->updateButton()->click();
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).packageName, QStringLiteral("com.tab.game"));
        QCOMPARE(updates.at(0).downloadUrl, QStringLiteral("http://dl.example/game.apk?marketChannel=pc-1"));

        // Unplugged: the placeholder, and after its time the connection help.
        placeholder->setTimeout(500);
        QVERIFY(phone->unplug());
        // Order checked: the form hides first, then the connection help shows while the
        // placeholder is hidden, its status text now the connecting one.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisibleTo(tab), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(placeholder->unconnectForm()->isVisibleTo(tab), 30000);
        QVERIFY(!placeholder->isVisibleTo(tab));
        QCOMPARE(placeholder->statusText(), QStringLiteral("正在连接手机"));
    }

private:
    TestPeers m_peers;
    // Taken from m_peers after start; nothing here deletes it.
    MarketSim *m_market = nullptr;
};

LUMBRA_TEST_MAIN(TestAppManagerTab)
#include "tst_appmanagertab.moc"
