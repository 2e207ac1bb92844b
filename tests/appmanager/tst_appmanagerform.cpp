/*
 * Drives the app manager tab end to end against a real adb server, a simulated phone whose agent
 * is configured over HTTP, and a market simulator that records requests and serves configured
 * replies. Each test slot gets a newly added phone from init(), which installs the agent APK built
 * once in initTestCase and resets the market. A slot then configures the agent's app list or the
 * market's games and builds a new form. The list() and select() helpers wrap the asynchronous
 * refresh and a click on a cell, so most slots go configure, newForm, list, then act and wait on
 * form signals such as listShown and updateCheckEnded. Paging, filtering, uninstall, update checks
 * and their notice, recommendations and APK export are checked through the form's accessors and
 * through child widgets found by object name.
 */
#include "app/paths.h"
#include "apps/appmanagerform.h"
#include "apps/appmanagerrules.h"
#include "apps/apppage.h"
#include "apps/updateappdlg.h"
#include "apps/updateappitem.h"
#include "device/phone.h"
#include "support/apkbuilder.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"
#include "apps/appuninstalldlg.h"
#include "widgets/messagedlg.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <memory>

namespace {

// Builds one app record in the shape the agent config takes under "apps", with a fixed size of
// 1048576 bytes and version name 1.0. The version code defaults to 1; noUpdates passes 5 so that
// the market's versionCode 5 is not newer.
QJsonObject agentApp(const QString &name, const QString &package, int version = 1)
{
    return QJsonObject{{"name", name}, {"package", package}, {"size", 1048576}, {"versionName", "1.0"},
                       {"version", version}};
}

// Collects package names in entry order, so comparing the result with a QStringList also checks
// the ordering.
QStringList packagesOf(const QList<AppEntryPtr> &entries)
{
    QStringList out;
    for (const AppEntryPtr &e : entries)
        out << e->app.packageName;
    return out;
}

// Entry counts per page in page order; for example, 45 apps paged by twenty give {20, 20, 5}.
QList<int> pageSizes(const QList<AppPage *> &pages)
{
    QList<int> out;
    for (AppPage *p : pages)
        out << p->count();
    return out;
}

// Text of a cell's name label, which the tests compare against the full or truncated app name.
QString labelOf(QWidget *cell)
{
    return cell->findChild<QLabel *>(QStringLiteral("labelName"))->text();
}

// Path of the market's version-check endpoint. It is used both to read the recorded requests and,
// prefixed with "POST ", as the key of a canned reply.
const char *const versionsPath = "/webservice/rest/1.0/games/versions";

} // namespace

// The app manager tab against the real adb server, the simulated phone with
// its agent and the market simulator.
class TestAppManagerForm : public QObject
{
    Q_OBJECT

    TestPeers m_peers;
    // Owned by m_peers and set in initTestCase once the peers have started.
    MarketSim *m_market = nullptr;
    // Replaced in init() for every test, after the previous phone is removed.
    SimPhone *m_phone = nullptr;
    ApkBuilder m_builder;
    // Path of the agent APK built once in initTestCase; init() installs it on every new phone and
    // gives it to the market as agent_apk.
    QString m_agentApk;

    // Posts the config with action "start" to the phone's /agent endpoint and requires status 200.
    // Because QCOMPARE returns from this helper, a failure ends the helper, not the calling slot.
    void configureAgent(const QJsonObject &config)
    {
        int status = 0;
        m_phone->request("POST", QStringLiteral("/agent"),
                         QJsonDocument(QJsonObject{{"config", config}, {"action", "start"}}).toJson(QJsonDocument::Compact),
                         &status);
        QCOMPARE(status, 200);
    }

    // Reads package names straight from the simulated phone's state rather than from the form, so
    // tests can see what is really installed.
    QStringList phonePackages()
    {
        QStringList out;
        for (const QJsonValue &a : m_phone->state().value("apps").toArray())
            out << a.toObject().value("package").toString();
        return out;
    }

    // Builds an APK with version code 3, version name 3.0 and a 16x16 blue icon, then installs it
    // on the phone. It returns an empty string if either the build or the install yields empty, so
    // callers only test isEmpty.
    QString installApk(const QString &package, const QString &label)
    {
        const QString path = m_builder.build({package, label, 3, QStringLiteral("3.0"), ApkBuilder::png(16, 16, Qt::blue)});
        if (path.isEmpty() || m_phone->addApp(path).isEmpty())
            return QString();
        return path;
    }

    // A shown form at a fixed size, so visibility checks and mouse clicks on cells behave as they
    // would on screen.
    std::unique_ptr<AppManagerForm> newForm()
    {
        auto form = std::make_unique<AppManagerForm>();
        form->resize(980, 560);
        form->show();
        return form;
    }

    // A new listing, up to the shown pages.
    static bool list(AppManagerForm &form)
    {
        // Asks the form to refresh and waits up to sixty seconds for listShown; the result is
        // false on timeout.
        QSignalSpy shown(&form, &AppManagerForm::listShown);
        form.refresh();
        return shown.wait(60000);
    }

    // Searches the installed pages in order and returns the page holding the package, writing that
    // entry's cell through cell. With no match, both the result and *cell are null; cell itself
    // must not be null.
    static AppPage *pageOf(AppManagerForm &form, const QString &package, QWidget **cell)
    {
        for (AppPage *page : form.installedPages()) {
            for (const AppEntryPtr &e : page->entries()) {
                if (e->app.packageName == package) {
                    *cell = page->cellOf(e);
                    return page;
                }
            }
        }
        *cell = nullptr;
        return nullptr;
    }

    // Shows the app's page before clicking, because the cell lives on that page. It then checks
    // that the click made exactly that package the selected entry.
    static void select(AppManagerForm &form, const QString &package)
    {
        QWidget *cell = nullptr;
        AppPage *page = pageOf(form, package, &cell);
        QVERIFY2(page && cell, qPrintable(package));
        // QList::indexOf returns qsizetype, hence the cast to the int the form takes.
        form.showPageIndex(int(form.installedPages().indexOf(page)));
        QTest::mouseClick(cell, Qt::LeftButton);
        QVERIFY(form.selectedEntry());
        QCOMPARE(form.selectedEntry()->app.packageName, package);
    }

    // Replaces the market's game table. Keys are package names; values carry id, versionCode,
    // versionName and optionally download_url.
    void configureGames(const QJsonObject &games) { QVERIFY(m_market->configure({{"games", games}})); }

private slots:
    // Starts the peers with the market and an agent port. The agent APK is built here once and
    // reused by every init().
    void initTestCase()
    {
        TestPeers::Options options = TestPeers::Options::withMarket();
        options.agentPort = true;
        QVERIFY2(m_peers.start(options), qPrintable(m_peers.error()));
        m_market = m_peers.market();
        m_agentApk = m_builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("游戏助手"), 3,
                                      QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!m_agentApk.isEmpty(), qPrintable(m_builder.error()));
    }

    // Every slot starts from a new phone with only the agent APK installed and a reset market that
    // offers that APK as agent_apk.
    void init()
    {
        // A fresh phone for every test.
        m_peers.removePhone(m_phone);
        m_phone = m_peers.addPhone();
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
        // Points the Phone singleton at the new serial, then checks that it reports a connection.
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(Phone::instance().isConnected());
        QVERIFY(!m_phone->addApp(m_agentApk).isEmpty());
        QVERIFY(m_market->reset());
        QVERIFY(m_market->configure({{"agent_apk", m_agentApk}}));
    }

    // Stops the adb server, phones and market started in initTestCase.
    void cleanupTestCase() { m_peers.stop(); }

    // Pages of twenty; the 21st app opens the second page; the pager's
    // buttons show the right page and previous/next step one page.
    void pagesAndPager()
    {
        // 45 extra apps paged by twenty give 20, 20 and 5, so pager buttons page0 to page2 exist
        // and page3 does not.
        configureAgent({{"extra_apps", 45}});
        auto form = newForm();
        QVERIFY(list(*form));
        QCOMPARE(form->installedEntries().size(), 45);
        QCOMPARE(pageSizes(form->installedPages()), (QList<int>{20, 20, 5}));
        // The simulated apps are named with four-digit numbers starting at 0001. Cell 19 of page
        // one is app 0020, and app 0021 opens page two.
        QCOMPARE(labelOf(form->installedPages().at(0)->cell(19)), QStringLiteral("模拟应用 0020"));
        QCOMPARE(labelOf(form->installedPages().at(1)->cell(0)), QStringLiteral("模拟应用 0021"));
        QCOMPARE(form->mode(), AppManagerForm::Mode::Installed);

        auto *prev = form->findChild<QPushButton *>(QStringLiteral("prevButton"));
        auto *next = form->findChild<QPushButton *>(QStringLiteral("nextButton"));
        auto *last = form->findChild<QPushButton *>(QStringLiteral("page2"));
        QVERIFY(prev && next && last);
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("page3")));
        // Pager buttons are named from zero but labelled from one, so page2 reads 3.
        QCOMPARE(form->findChild<QPushButton *>(QStringLiteral("page0"))->text(), QStringLiteral("1"));
        QCOMPARE(last->text(), QStringLiteral("3"));
        QCOMPARE(form->currentPageIndex(), 0);
        // On the first page previous is disabled; on the last page next is.
        QVERIFY(!prev->isEnabled());
        QVERIFY(next->isEnabled());

        // Next and previous step one page, while a numbered button jumps straight to its page.
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(form->currentPageIndex(), 1);
        QCOMPARE(form->currentPage(), form->installedPages().at(1));
        QTest::mouseClick(last, Qt::LeftButton);
        QCOMPARE(form->currentPageIndex(), 2);
        QVERIFY(!next->isEnabled());
        QVERIFY(prev->isEnabled());
        QTest::mouseClick(prev, Qt::LeftButton);
        QCOMPARE(form->currentPageIndex(), 1);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("page0")), Qt::LeftButton);
        QCOMPARE(form->currentPageIndex(), 0);
        QVERIFY(!prev->isEnabled());
    }

    // A long label shows its first 14 characters; outside text is plain text,
    // also in the detail page, which escapes what it puts in.
    void labelsAndDetails()
    {
        // Twenty characters long, more than the fourteen a cell shows.
        const QString longName = QStringLiteral("这是一个名字特别特别长的应用程序用来测试");
        // A name containing HTML tags. It checks that the cell, the detail name label and the
        // description all treat it as text.
        const QString richName = QStringLiteral("<img src=\"/dev/zero\"><b>粗体</b>");
        configureAgent({{"apps", QJsonArray{agentApp(longName, "com.test.longname"),
                                             agentApp(richName, "com.test.rich")}}});
        auto form = newForm();
        QSignalSpy opened(form.get(), &AppManagerForm::openInGameView);
        QVERIFY(list(*form));
        QWidget *cell = nullptr;
        QVERIFY(pageOf(*form, "com.test.longname", &cell));
        QCOMPARE(labelOf(cell), longName.left(14));
        QVERIFY(pageOf(*form, "com.test.rich", &cell));
        auto *name = cell->findChild<QLabel *>(QStringLiteral("labelName"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        // Truncation counts QString characters, tags included, so the cell shows the first
        // fourteen characters of the raw markup.
        QCOMPARE(name->text(), richName.left(14));

        select(*form, "com.test.rich");
        auto *shownName = form->findChild<QLabel *>(QStringLiteral("labelAppName"));
        QCOMPARE(shownName->textFormat(), Qt::PlainText);
        QCOMPARE(shownName->text(), richName);
        // A click gives the selected cell the page's selected style sheet.
        QCOMPARE(cell->styleSheet(), QString::fromLatin1(AppPage::selectedStyle()));
        auto *description = form->findChild<QTextBrowser *>(QStringLiteral("textDescription"));
        QVERIFY(description->toPlainText().contains(richName));
        // The description's HTML holds the name only as escaped text, never the tag itself.
        QVERIFY(!description->toHtml().contains(QStringLiteral("<img src=\"/dev/zero\"")));
        // For an installed app the operator button offers uninstall; recommendations show install
        // instead.
        QCOMPARE(form->findChild<QPushButton *>(QStringLiteral("operatorButton"))->text(), QStringLiteral("卸载"));

        // The category links of the detail page open in the game page.
        const QString html = description->toHtml();
        // Extracts the first href value: +6 skips href=" and the length runs to the next double
        // quote.
        const int at = html.indexOf(QStringLiteral("href=\""));
        QVERIFY(at > 0);
        const QString href = html.mid(at + 6, html.indexOf(QLatin1Char('"'), at + 6) - at - 6);
        // A market link is passed on as openInGameView with a URL under the market's pc/game/
        // path. A file URL is not passed on, so the count stays at one.
        form->anchorClicked(QUrl(href));
        QCOMPARE(opened.count(), 1);
        QVERIFY(opened.at(0).at(0).toString().startsWith(m_market->url() + "pc/game/"));
        form->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
        QCOMPARE(opened.count(), 1);
    }

    // Three checked apps are removed in one run and the pages are rebuilt
    // from a new listing.
    void batchUninstall()
    {
        // Installed as real APKs so that their removal shows in the phone state. With 22 extra
        // apps the list holds 25 entries, paged 20 and 5.
        const QStringList doomed{"com.test.del1", "com.test.del2", "com.test.del3"};
        for (const QString &package : doomed)
            QVERIFY(!installApk(package, package.right(4)).isEmpty());
        configureAgent({{"extra_apps", 22}});
        auto form = newForm();
        QSignalSpy counted(form.get(), &AppManagerForm::uninstallAppCount);
        QVERIFY(list(*form));
        QCOMPARE(form->installedEntries().size(), 25);
        QCOMPARE(pageSizes(form->installedPages()), (QList<int>{20, 5}));
        for (const QString &package : doomed) {
            QWidget *cell = nullptr;
            QVERIFY(pageOf(*form, package, &cell));
            // Ticking the checkbox, not selecting the cell, is what marks an app for the batch
            // run.
            cell->findChild<QCheckBox *>(QStringLiteral("checkBox"))->click();
        }
        // uninstallAll only asks the question; nothing is removed until its OK button is clicked.
        form->uninstallAll();
        QVERIFY(form->question());
        QCOMPARE(form->question()->message(), QStringLiteral("是否卸载选中的应用？"));
        // The spy is created before OK so that the wait below catches the listing that follows the
        // removals.
        QSignalSpy shown(form.get(), &AppManagerForm::listShown);
        form->question()->okPushButton()->click();
        // uninstallAppCount fires once, already by the time the OK click returns, carrying the
        // number of checked apps.
        QCOMPARE(counted.count(), 1);
        QCOMPARE(counted.at(0).at(0).toInt(), 3);
        QVERIFY(shown.wait(60000));

        for (const QString &package : doomed) {
            QVERIFY(!phonePackages().contains(package));
            QVERIFY(!packagesOf(form->installedEntries()).contains(package));
        }
        // 25 minus 3 leaves 22 entries, now paged 20 and 2.
        QCOMPARE(form->installedEntries().size(), 22);
        QCOMPARE(pageSizes(form->installedPages()), (QList<int>{20, 2}));
        QVERIFY(form->uninstallDialog());
        // The uninstall dialog's counter reads done/total, here 3 of 3. No error notice appears
        // because every removal succeeded.
        QCOMPARE(form->uninstallDialog()->counterText(), QStringLiteral("(3/3)"));
        QVERIFY(!form->notice());
    }

    // An uninstall the phone refuses is reported with its reason once the
    // list has been read again.
    void failedUninstallIsReported()
    {
        // The app exists only in the agent config, and the test expects the phone to refuse its
        // uninstall.
        configureAgent({{"apps", QJsonArray{agentApp("卡住的应用", "com.test.stuck")}}});
        auto form = newForm();
        QVERIFY(list(*form));
        select(*form, "com.test.stuck");
        form->appOperator();
        QVERIFY(form->question());
        QCOMPARE(form->question()->message(), QStringLiteral("是否卸载应用：卡住的应用？"));
        // Set inside a listShown handler to record whether the notice already existed when the new
        // list appeared. It must not exist yet, so the failure is reported only after the
        // relisting.
        bool noticeBeforeList = true;
        QSignalSpy shown(form.get(), &AppManagerForm::listShown);
        connect(form.get(), &AppManagerForm::listShown, this, [&] { noticeBeforeList = form->notice() != nullptr; });
        form->question()->okPushButton()->click();
        QVERIFY(shown.wait(60000));
        QVERIFY(!noticeBeforeList);
        QVERIFY(form->notice());
        QVERIFY(form->notice()->isVisible());
        QVERIFY(form->notice()->message().contains(QStringLiteral("卡住的应用")));
        QVERIFY(form->notice()->message().contains(QStringLiteral("DELETE_FAILED_INTERNAL_ERROR")));
        // The refused app stays in the list that was read again.
        QVERIFY(packagesOf(form->installedEntries()).contains("com.test.stuck"));
    }

    // The update pages hold exactly the apps flagged "upgrade", with the
    // channel appended once; the notice lists them, sends them to the install
    // queue and closes itself ten seconds after it was shown.
    void updates()
    {
        // Four apps are installed at version 1. The market offers a at 5 (newer), b at 1 (the
        // same), c at 9 with the channel already in its URL, and nothing for d. The check
        // therefore finds two updates: a and c.
        configureAgent({{"apps", QJsonArray{agentApp("甲", "com.up.a"), agentApp("乙", "com.up.b"),
                                             agentApp("丙", "com.up.c"), agentApp("丁", "com.up.d")}}});
        configureGames({{"com.up.a", QJsonObject{{"id", 501}, {"versionCode", 5}, {"versionName", "5.0"},
                                                 {"download_url", "http://dl.example/a.apk"}}},
                        {"com.up.b", QJsonObject{{"id", 502}, {"versionCode", 1}, {"versionName", "1.0"}}},
                        {"com.up.c", QJsonObject{{"id", 503}, {"versionCode", 9}, {"versionName", "9.1"},
                                                 {"download_url", "http://dl.example/c.apk?marketChannel=pc-1"}}}});
        auto form = newForm();
        QList<App> queued;
        // updateApp passes an App pointer; the lambda copies the App so the queue does not depend
        // on that pointer.
        connect(form.get(), &AppManagerForm::updateApp, this, [&](App *app) { queued.append(*app); });
        QSignalSpy checked(form.get(), &AppManagerForm::updateCheckEnded);
        QVERIFY(list(*form));
        QVERIFY(checked.wait(15000));
        // Timing for the notice's self-close starts once the check has ended and the notice is
        // showing.
        QElapsedTimer sinceShown;
        sinceShown.start();
        // updateCheckEnded carries the number of updates found.
        QCOMPARE(checked.at(0).at(0).toInt(), 2);
        QCOMPARE(packagesOf(form->updateEntries()), (QStringList{"com.up.a", "com.up.c"}));
        // The channel parameter is appended to a's plain URL but not added again to c's URL, which
        // already has it.
        QCOMPARE(form->updateEntries().at(0)->app.downloadUrl, QStringLiteral("http://dl.example/a.apk?marketChannel=pc-1"));
        QCOMPARE(form->updateEntries().at(1)->app.downloadUrl, QStringLiteral("http://dl.example/c.apk?marketChannel=pc-1"));
        QCOMPARE(form->updateEntries().at(0)->newVersionText, QStringLiteral("5.0"));
        // After the first listing that finds updates, the form switches to the update pages.
        QCOMPARE(form->mode(), AppManagerForm::Mode::Updates);
        QCOMPARE(pageSizes(form->updatePages()), QList<int>{2});

        // What was asked: one object per app, with the market's headers.
        QJsonObject check;
        // Several requests can reach the versions path; the loop keeps the last one whose body
        // contains an id field.
        for (const QJsonValue &r : m_market->requests(versionsPath)) {
            if (r.toObject().value("body").toString().contains("\"id\""))
                check = r.toObject();
        }
        QVERIFY(!check.isEmpty());
        // The query string and the two headers identify the client. The body is a JSON array with
        // one object per installed app, four here, and it matches the body the form reports having
        // sent.
        QVERIFY(check.value("path").toString().contains("ch=DOWNLOAD_VIA_WWW_WEB&apilevel=19"));
        QCOMPARE(MarketSim::header(check, "x-client-type"), QStringLiteral("QMX_PC"));
        QCOMPARE(MarketSim::header(check, "Content-Type"), QStringLiteral("application/json"));
        const QJsonArray asked = QJsonDocument::fromJson(check.value("body").toString().toUtf8()).array();
        QCOMPARE(asked.size(), 4);
        QCOMPARE(form->updateRequestBody(), check.value("body").toString());

        UpdateAppDlg *dialog = form->updateDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The notice lists the updates in update-entry order, so item 1 is c with version 9.1.
        QCOMPARE(dialog->items().size(), 2);
        QCOMPARE(dialog->items().at(1)->findChild<QLabel *>("labelVersion")->text(), QStringLiteral("9.1"));
        // The phone's icons arrive after the check; the notice shows them too.
        QFile fallback(QStringLiteral(":/Resources/default_app_icon.png"));
        QVERIFY(fallback.open(QIODevice::ReadOnly));
        const QByteArray defaultIcon = fallback.readAll();
        QTRY_VERIFY_WITH_TIMEOUT(form->updateEntries().at(1)->app.icon != defaultIcon, 8000);
        // The notice item's picture follows the entry's icon once that icon arrives. Both images
        // are converted to ARGB32 so that format differences do not fail the comparison.
        QTRY_COMPARE(dialog->items().at(1)->findChild<QLabel *>("labelImage")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                     form->updateEntries().at(1)->icon.convertToFormat(QImage::Format_ARGB32));
        // A single item's button queues only that app, with its channel URL.
        dialog->items().at(1)->updateButton()->click();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.at(0).packageName, QStringLiteral("com.up.c"));
        QCOMPARE(queued.at(0).downloadUrl, QStringLiteral("http://dl.example/c.apk?marketChannel=pc-1"));
        // The update-all button queues both listed apps, so the queue grows from one to three.
        dialog->updatePushButton()->click();
        QCOMPARE(queued.size(), 3);

        // Checked installed apps are updated only where the market has a newer version.
        queued.clear();
        // a has a newer version on the market and b does not, so the batch update queues a only.
        for (const QString &package : {"com.up.a", "com.up.b"}) {
            QWidget *cell = nullptr;
            QVERIFY(pageOf(*form, package, &cell));
            cell->findChild<QCheckBox *>(QStringLiteral("checkBox"))->click();
        }
        form->batchUpdate();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.at(0).packageName, QStringLiteral("com.up.a"));

        // The notice closes itself about ten seconds after it was shown. The 9.5 to 12 second
        // bounds leave room for timer slack and the work done above.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 14000);
        QVERIFY2(sinceShown.elapsed() >= 9500, qPrintable(QString::number(sinceShown.elapsed())));
        QVERIFY2(sinceShown.elapsed() <= 12000, qPrintable(QString::number(sinceShown.elapsed())));
    }

    // The notice comes back only with an update it has not listed: not
    // after a rescan that finds the same ones, nor when there are fewer.
    void updateNoticeOnlyForNewUpdates()
    {
        // Each step reconfigures the market's games, relists, and checks whether the notice
        // opened. It should open only when the found updates include one it has not listed before.
        configureAgent({{"apps", QJsonArray{agentApp("甲", "com.up.a"), agentApp("乙", "com.up.b"),
                                             agentApp("丙", "com.up.c")}}});
        // Every offer has versionCode 5, above the installed version 1, so every configured game
        // counts as an update; only versionName differs between steps.
        auto offer = [](int id, const char *version) {
            return QJsonObject{{"id", id}, {"versionCode", 5}, {"versionName", version},
                               {"download_url", "http://dl.example/x.apk"}};
        };
        struct Step
        {
            QJsonObject games;
            bool shown;
            const char *what;
        };
        // The sequence is: a (shown); a again (not shown); a and b (shown, b is new); b alone (not
        // shown, fewer); b at 2.1 (shown, newer version); none (not shown); b at 2.1 again (not
        // shown, even after the empty step).
        const QList<Step> steps{
            {{{"com.up.a", offer(501, "5.0")}}, true, "first check"},
            {{{"com.up.a", offer(501, "5.0")}}, false, "same update again"},
            {{{"com.up.a", offer(501, "5.0")}, {"com.up.b", offer(502, "2.0")}}, true, "one more app"},
            {{{"com.up.b", offer(502, "2.0")}}, false, "one fewer"},
            {{{"com.up.b", offer(502, "2.1")}}, true, "a newer version"},
            {{}, false, "none"},
            {{{"com.up.b", offer(502, "2.1")}}, false, "the shown one again"},
        };
        // A single form is used for all steps, so what the notice has already listed carries over
        // from one step to the next.
        auto form = newForm();
        for (const Step &step : steps) {
            configureGames(step.games);
            // A new spy for each step, so at(0) is this step's check.
            QSignalSpy checked(form.get(), &AppManagerForm::updateCheckEnded);
            QVERIFY2(list(*form), step.what);
            QVERIFY2(checked.wait(15000), step.what);
            // The update count equals the number of configured games, because every offer is
            // newer.
            QCOMPARE(checked.at(0).at(0).toInt(), int(step.games.size()));
            UpdateAppDlg *dialog = form->updateDialog();
            QVERIFY2(bool(dialog && dialog->isVisible()) == step.shown, step.what);
            if (dialog && dialog->isVisible()) {
                // When the notice opens, it lists every current update, not only the new one.
                QCOMPARE(dialog->items().size(), int(step.games.size()));
                // Dismissed by the user before the next rescan.
                dialog->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
                QVERIFY(!dialog->isVisible());
            }
        }
    }

    // A rescan or an uninstall reads the list again and leaves the user on
    // the list and page they were on; the notice stays closed. An uninstall
    // ends with its result and one button that closes it.
    void relistingKeepsPlace_data()
    {
        // page is a zero-based page index. onUpdates picks the update list, and uninstall takes
        // the uninstall path instead of the refresh button.
        QTest::addColumn<bool>("onUpdates");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("uninstall on installed page 3") << false << 2 << true;
        QTest::newRow("rescan on installed page 2") << false << 1 << false;
        QTest::newRow("rescan on the update pages") << true << 0 << false;
    }
    void relistingKeepsPlace()
    {
        QFETCH(bool, onUpdates);
        QFETCH(int, page);
        QFETCH(bool, uninstall);
        // One real APK plus 45 extra apps gives 46 installed entries, so installed page index 2
        // exists.
        QVERIFY(!installApk("com.test.gone", QStringLiteral("要卸载的")).isEmpty());
        configureAgent({{"extra_apps", 45}});
        // Two of the extra apps get newer versions, so the first listing finds two updates and
        // opens on the update pages with the notice.
        configureGames({{"com.sim.app0001", QJsonObject{{"id", 601}, {"versionCode", 5}, {"versionName", "5.0"},
                                                        {"download_url", "http://dl.example/s1.apk"}}},
                        {"com.sim.app0002", QJsonObject{{"id", 602}, {"versionCode", 5}, {"versionName", "5.0"},
                                                        {"download_url", "http://dl.example/s2.apk"}}}});
        auto form = newForm();
        QSignalSpy checked(form.get(), &AppManagerForm::updateCheckEnded);
        QVERIFY(list(*form));
        QVERIFY(checked.wait(15000));
        QCOMPARE(checked.at(0).at(0).toInt(), 2);
        // The first list of a phone shows its updates, with the notice.
        QCOMPARE(form->mode(), AppManagerForm::Mode::Updates);
        UpdateAppDlg *dialog = form->updateDialog();
        QVERIFY(dialog && dialog->isVisible());
        dialog->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();

        // The user goes to their place.
        if (onUpdates) {
            form->findChild<QPushButton *>(QStringLiteral("updateTabButton"))->click();
            QCOMPARE(form->mode(), AppManagerForm::Mode::Updates);
        } else {
            form->findChild<QPushButton *>(QStringLiteral("installedTabButton"))->click();
            QCOMPARE(form->mode(), AppManagerForm::Mode::Installed);
            // Selecting first shows the app's own page; the click below then moves to the target
            // page, and the uninstall acts on the selection.
            if (uninstall)
                select(*form, "com.test.gone");
            QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("page%1").arg(page)), Qt::LeftButton);
        }
        QCOMPARE(form->currentPageIndex(), page);

        // Cleared so the wait below sees only the check that follows the relisting.
        checked.clear();
        QSignalSpy shown(form.get(), &AppManagerForm::listShown);
        if (uninstall) {
            form->appOperator();
            QVERIFY(form->question());
            form->question()->okPushButton()->click();
        } else {
            form->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
        }
        QVERIFY(shown.wait(60000));
        QVERIFY(checked.wait(15000));
        QCOMPARE(checked.at(0).at(0).toInt(), 2);
        QCOMPARE(form->mode(), onUpdates ? AppManagerForm::Mode::Updates : AppManagerForm::Mode::Installed);
        QCOMPARE(form->currentPageIndex(), page);
        // The same dialog from the first check must stay closed, because the relisting found the
        // same two updates.
        QVERIFY(!dialog->isVisible());

        if (uninstall) {
            QVERIFY(!phonePackages().contains("com.test.gone"));
            AppUninstallDlg *result = form->uninstallDialog();
            QVERIFY(result && result->isVisible());
            // The result names the removed app by its label.
            QCOMPARE(result->findChild<QLabel *>(QStringLiteral("labelHeading"))->text(), QStringLiteral("卸载完成"));
            QCOMPARE(result->findChild<QLabel *>(QStringLiteral("labelFinished"))->text(),
                     QStringLiteral("已卸载：要卸载的"));
            // Apart from closeButton, the result dialog must show exactly one visible button, and
            // clicking it closes the dialog.
            QList<QPushButton *> buttons;
            for (QPushButton *b : result->findChildren<QPushButton *>()) {
                if (b->isVisible() && b->objectName() != QLatin1String("closeButton"))
                    buttons << b;
            }
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons.at(0)->text(), QStringLiteral("确定"));
            buttons.at(0)->click();
            QVERIFY(!result->isVisible());
        }
    }

    // No update: no notice. An empty answer: one error report, no update pages.
    void noUpdates_data()
    {
        // Both rows offer version 5 to an app already at 5. The empty-answer row sets
        // versions_empty so the market replies with an empty body.
        QTest::addColumn<bool>("emptyAnswer");
        QTest::newRow("nothing newer") << false;
        QTest::newRow("empty answer") << true;
    }
    void noUpdates()
    {
        QFETCH(bool, emptyAnswer);
        configureAgent({{"apps", QJsonArray{agentApp("甲", "com.up.a", 5)}}});
        configureGames({{"com.up.a", QJsonObject{{"id", 501}, {"versionCode", 5}, {"versionName", "5.0"}}}});
        QVERIFY(m_market->configure({{"versions_empty", emptyAnswer}}));
        auto form = newForm();
        QSignalSpy checked(form.get(), &AppManagerForm::updateCheckEnded);
        QVERIFY(list(*form));
        QVERIFY(checked.wait(15000));
        // -1 marks a failed check and 0 a check that found nothing; neither opens the update pages
        // or the notice.
        QCOMPARE(checked.at(0).at(0).toInt(), emptyAnswer ? -1 : 0);
        QVERIFY(form->updateEntries().isEmpty());
        QVERIFY(form->updatePages().isEmpty());
        QVERIFY(!form->updateDialog());
        QCOMPARE(form->mode(), AppManagerForm::Mode::Installed);
        // Searches the error reports posted to the market for the message about a missing update
        // body.
        auto reported = [&] {
            for (const QJsonValue &r : m_market->requests("/webservice/rest/1.0/error")) {
                if (r.toObject().value("body").toString().contains("not got update app body:"))
                    return true;
            }
            return false;
        };
        // The report can arrive after the check ends, hence the retry loop; with a valid answer no
        // report may be sent at all.
        if (emptyAnswer)
            QTRY_VERIFY_WITH_TIMEOUT(reported(), 10000);
        else
            QVERIFY(!reported());
    }

    // A slow or oversized answer to the update check is given up.
    void limitedAnswers_data()
    {
        // "slow" delays the reply 4 s against a 1 s timeout; "oversized" adds a 5 MiB pad string
        // to an otherwise valid reply.
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("padding");
        QTest::newRow("slow") << 4000 << 0;
        QTest::newRow("oversized") << 0 << 5 * 1024 * 1024;
    }
    void limitedAnswers()
    {
        QFETCH(int, delayMs);
        QFETCH(int, padding);
        configureAgent({{"apps", QJsonArray{agentApp("甲", "com.up.a")}}});
        // A canned reply in the market's answer format: slug names the package and upgrade flags
        // it.
        const QJsonArray answer{QJsonObject{{"slug", "com.up.a"}, {"upgrade", true},
                                            {"download_url", "http://dl.example/a.apk"}, {"version_name", "2"},
                                            {"pad", QString(padding, QLatin1Char('x'))}}};
        // The reply is registered under "POST " plus the versions path, with its delay and body.
        QVERIFY(m_market->configure({{"replies", QJsonObject{{QStringLiteral("POST ") + versionsPath,
            QJsonObject{{"delay_ms", delayMs}, {"body", QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}}}}}}));
        auto form = newForm();
        // A one-second limit, so the four-second reply is too slow.
        form->setRequestTimeout(1000);
        QSignalSpy checked(form.get(), &AppManagerForm::updateCheckEnded);
        QVERIFY(list(*form));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(checked.wait(15000));
        QCOMPARE(checked.at(0).at(0).toInt(), -1);
        // Less than 3.5 s after the listing, so the slow case gives up near the one-second limit
        // instead of waiting for the reply.
        QVERIFY(clock.elapsed() < 3500);
        QVERIFY(form->updateEntries().isEmpty());
        QVERIFY(!form->updateDialog());
    }

    // An answer that belongs to an earlier listing changes nothing.
    void lateAnswerChangesNothing()
    {
        // The log is captured because the dropped answer emits no signal; a log line is the only
        // sign it was handled.
        lumbra::test::LogRecorder::clear();
        lumbra::test::LogRecorder::install();
        configureAgent({{"apps", QJsonArray{agentApp("甲", "com.up.a")}}});
        const QJsonArray answer{QJsonObject{{"slug", "com.up.a"}, {"upgrade", true},
                                            {"download_url", "http://dl.example/a.apk"}, {"version_name", "2"}}};
        // The answer is delayed 1.5 s so that the next listing can begin before it arrives.
        QVERIFY(m_market->configure({{"replies", QJsonObject{{QStringLiteral("POST ") + versionsPath,
            QJsonObject{{"delay_ms", 1500}, {"body", QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}}}}}}));
        auto form = newForm();
        QSignalSpy checked(form.get(), &AppManagerForm::updateCheckEnded);
        QVERIFY(list(*form));
        QCOMPARE(form->installedEntries().size(), 1);
        // A copy, so its fields stay usable after clearApps.
        const AppEntry listed = *form->installedEntries().first();
        // The next listing begins, and lists the same app, before the answer is in.
        form->clearApps();
        // The same app is added back, so the late answer's package still matches a listed entry,
        // yet the answer must still be ignored.
        form->gotApp(listed.key, listed.versionCode, listed.app, listed.description);
        // Waits until gotUpdateApp has logged, meaning the answer was handled. It then checks that
        // no signal, update entries or notice resulted.
        QTRY_VERIFY_WITH_TIMEOUT(lumbra::test::LogRecorder::contains("AppManagerForm::gotUpdateApp"), 10000);
        lumbra::test::LogRecorder::uninstall();
        QCOMPARE(checked.count(), 0);
        QVERIFY(form->updateEntries().isEmpty());
        QVERIFY(!form->updateDialog());
    }

    // A phone without apps shows at most twenty recommended games, which
    // are installed through the main window's market install.
    void recommendations()
    {
        // Thirty recommendations are configured, more than the twenty the form shows on its single
        // page.
        QVERIFY(m_market->configure({{"recommendations", QJsonObject{{"count", 30}, {"ignore_range", true}}}}));
        // The agent lists no apps here, so the installed list is empty and the form switches to
        // recommendations.
        auto form = newForm();
        QSignalSpy installs(form.get(), &AppManagerForm::netInstall);
        QVERIFY(list(*form));
        QTRY_COMPARE_WITH_TIMEOUT(form->recommendedEntries().size(), 20, 10000);
        QVERIFY(form->isShowingRecommendations());
        QCOMPARE(form->mode(), AppManagerForm::Mode::Recommendations);
        QCOMPARE(pageSizes(form->recommendPages()), QList<int>{20});
        // Update all is disabled while recommendations are shown.
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("allUpdateButton"))->isEnabled());
        const QJsonArray asked = m_market->requests("/webservice/rest/1.0/market/recommendations/WWW_GAME_TOP_BEST");
        QCOMPARE(asked.size(), 1);
        // Exactly one request, asking for items 0 to 20.
        QVERIFY(asked.at(0).toObject().value("path").toString().endsWith("?fetchData=true&start=0&end=20"));
        QCOMPARE(MarketSim::header(asked.at(0).toObject(), "x-client-type"), QStringLiteral("QMX_PC"));
        // The icons come from the market.
        QTRY_COMPARE_WITH_TIMEOUT(m_market->requests("/static/icon/").size(), 20, 10000);
        // Samples the centre pixel of the 60x60 icon and compares it with the default icon scaled
        // to the same size, to see that a market icon replaced the default.
        QTRY_VERIFY_WITH_TIMEOUT(form->recommendedEntries().at(1)->icon.pixel(30, 30)
                                     != QImage(QStringLiteral(":/Resources/default_app_icon.png"))
                                            .scaled(60, 60).pixel(30, 30), 10000);

        AppPage *page = form->recommendPages().first();
        // Clicking a recommendation offers install, and appOperator then emits netInstall with
        // that game.
        for (int i : {0, 1}) {
            QTest::mouseClick(page->cell(i), Qt::LeftButton);
            QCOMPARE(form->findChild<QPushButton *>(QStringLiteral("operatorButton"))->text(), QStringLiteral("安装"));
            form->appOperator();
        }
        QCOMPARE(installs.count(), 2);
        for (const auto &args : installs) {
            const QString url = args.at(0).value<App>().downloadUrl;
            // Each URL ends with the channel parameter, and it appears exactly once.
            QVERIFY2(url.endsWith("?marketChannel=pc-1") && url.count("marketChannel=pc-1") == 1, qPrintable(url));
        }
    }

    // The filter narrows the pages as the user types and gives them back.
    void filter()
    {
        configureAgent({{"extra_apps", 45}});
        auto form = newForm();
        QVERIFY(list(*form));
        QWidget *cell = nullptr;
        QVERIFY(pageOf(*form, "com.sim.app0003", &cell));
        // A ticked box before filtering, to check later that it survives the filter.
        cell->findChild<QCheckBox *>(QStringLiteral("checkBox"))->click();

        // keyClicks types one character at a time, so the pages update while typing. "0012"
        // matches one app by label, and the pager hides when there is a single page.
        QTest::keyClicks(form->filterEdit(), "0012");
        QCOMPARE(pageSizes(form->installedPages()), QList<int>{1});
        QCOMPARE(labelOf(form->installedPages().at(0)->cell(0)), QStringLiteral("模拟应用 0012"));
        QVERIFY(form->findChild<QWidget *>(QStringLiteral("pagerWidget"))->isHidden());

        form->filterEdit()->clear();
        // Matching ignores case. com.sim.app0040 to app0045 match, giving a page of six.
        QTest::keyClicks(form->filterEdit(), "COM.SIM.APP004");
        QCOMPARE(pageSizes(form->installedPages()), QList<int>{6});
        // setText filters as well. With no match there are no pages, and the hint label explains
        // why.
        form->filterEdit()->setText(QStringLiteral("没有这个应用"));
        QVERIFY(form->installedPages().isEmpty());
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("labelHint"))->text(), QStringLiteral("没有找到匹配的应用"));

        form->filterEdit()->clear();
        // Clearing the filter restores the full paging and the earlier tick; the last cell is app
        // 0045.
        QCOMPARE(pageSizes(form->installedPages()), (QList<int>{20, 20, 5}));
        QVERIFY(!form->findChild<QWidget *>(QStringLiteral("pagerWidget"))->isHidden());
        QVERIFY(pageOf(*form, "com.sim.app0003", &cell));
        QVERIFY(cell->findChild<QCheckBox *>(QStringLiteral("checkBox"))->isChecked());
        QCOMPARE(labelOf(form->installedPages().at(2)->cell(4)), QStringLiteral("模拟应用 0045"));
    }

    // "导出安装包" saves the phone's APK byte for byte; a failure says why.
    void exportApk()
    {
        // A real APK whose bytes the export must reproduce. The second app exists only in the
        // agent config.
        const QString apk = installApk("com.test.export", "导出我");
        QVERIFY(!apk.isEmpty());
        configureAgent({{"apps", QJsonArray{agentApp("没有安装包", "com.test.noapk")}}});
        auto form = newForm();
        QTemporaryDir folder;
        // Exports go to a temporary folder instead of one the user picks.
        form->setExportFolder(folder.path());
        // exportEnded carries success, a message and the saved path.
        QSignalSpy ended(form.get(), &AppManagerForm::exportEnded);
        QVERIFY(list(*form));

        select(*form, "com.test.export");
        QVERIFY(form->findChild<QPushButton *>(QStringLiteral("exportButton"))->isVisible());
        form->exportApk();
        QVERIFY(ended.wait(30000));
        QVERIFY2(ended.at(0).at(0).toBool(), qPrintable(ended.at(0).at(1).toString()));
        const QString saved = ended.at(0).at(2).toString();
        // The file is saved directly in the chosen folder.
        QCOMPARE(QFileInfo(saved).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
        QFile savedFile(saved), built(apk);
        QVERIFY(savedFile.open(QIODevice::ReadOnly) && built.open(QIODevice::ReadOnly));
        const QByteArray bytes = savedFile.readAll();
        QCOMPARE(bytes, built.readAll());
        // The export equals both the built file and the phone's copy at its install path.
        QCOMPARE(bytes, m_phone->file("/data/app/com.test.export-1.apk"));
        // No .part file is left in the folder.
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).filter(".part").isEmpty());

        select(*form, "com.test.noapk");
        form->exportApk();
        QVERIFY(ended.wait(30000));
        // The second emission reports failure with a message about the APK location and shows a
        // notice. The folder still holds only the first export.
        QVERIFY(!ended.at(1).at(0).toBool());
        QVERIFY(ended.at(1).at(1).toString().contains(QStringLiteral("安装包位置")));
        QVERIFY(form->notice() && form->notice()->isVisible());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    }
};

// Entry point from support/testmain.h. The .moc include supplies the meta-object code for this
// Q_OBJECT class, which is declared in a .cpp file.
LUMBRA_TEST_MAIN(TestAppManagerForm)
#include "tst_appmanagerform.moc"
