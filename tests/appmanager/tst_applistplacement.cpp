#include "apps/applistposition.h"
#include "apps/appmanagerrules.h"
#include "apps/appplacement.h"
#include "support/testmain.h"

namespace {

QList<AppEntryPtr> entries(int count, int matchEvery = 1)
{
    QList<AppEntryPtr> list;
    for (int i = 0; i < count; ++i) {
        auto entry = AppEntryPtr::create();
        entry->app.appName = QStringLiteral("游戏%1").arg(i);
        entry->app.packageName = QStringLiteral("com.example.%1.%2").arg(i % matchEvery == 0 ? "match" : "other").arg(i);
        list.append(entry);
    }
    return list;
}

// The page sizes, and that every page holds the passing entries in order.
QList<int> sizes(const QList<QList<AppEntryPtr>> &pages)
{
    QList<int> out;
    for (const auto &page : pages)
        out.append(int(page.size()));
    return out;
}

} // namespace

// Which apps land on which page, and where a new listing puts the user back,
// decided without a window.
class TestAppListPlacement : public QObject
{
    Q_OBJECT
private slots:
    void pages_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("matchEvery");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("expected");
        const int full = AppManagerRules::pageSize;
        QTest::newRow("none") << 0 << 1 << QString() << QList<int>{};
        QTest::newRow("one") << 1 << 1 << QString() << QList<int>{1};
        QTest::newRow("exactly a page") << full << 1 << QString() << QList<int>{full};
        QTest::newRow("one over a page") << full + 1 << 1 << QString() << QList<int>{full, 1};
        QTest::newRow("three pages") << 2 * full + 7 << 1 << QString() << QList<int>{full, full, 7};
        QTest::newRow("filter keeps every other") << 2 * full + 2 << 2 << QStringLiteral("MATCH") << QList<int>{full, 1};
        QTest::newRow("filter by name") << 30 << 1 << QStringLiteral("游戏2") << QList<int>{11};
        QTest::newRow("filter keeps none") << 30 << 1 << QStringLiteral("nothing") << QList<int>{};
        QTest::newRow("blank filter keeps all") << 3 << 1 << QStringLiteral("  ") << QList<int>{3};
    }
    void pages()
    {
        QFETCH(int, count);
        QFETCH(int, matchEvery);
        QFETCH(QString, filter);
        QFETCH(QList<int>, expected);
        const QList<AppEntryPtr> all = entries(count, matchEvery);
        const QList<QList<AppEntryPtr>> placed = AppPlacement::pages(all, filter);
        QCOMPARE(sizes(placed), expected);
        // In their order, each entry once, and the same shared entry.
        QList<AppEntryPtr> flat;
        for (const auto &page : placed)
            flat += page;
        QList<AppEntryPtr> passing;
        for (const AppEntryPtr &entry : all) {
            if (AppManagerRules::matchesFilter(entry->app.appName, entry->app.packageName, filter))
                passing.append(entry);
        }
        QCOMPARE(flat, passing);
    }

    // The steps of one listing, each with the mode shown at that moment:
    //   "seen"      the list is on screen (a finished listing)
    //   "rescan:N"  a new listing starts while page N is shown
    //   "listed"    the installed pages are in
    //   "updates"   the market's update answer is in
    //   "drop"      no update check follows
    //   "forget"    the phone went away
    // A step's answer is "back" when the user is put back, "stay" when the
    // market's answer finds a kept place and leaves the user where they are
    // (rather than going to the update pages), "-" otherwise.
    void position_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("keptPage");
        QTest::newRow("first listing goes nowhere")
            << QStringList{"I listed", "I updates"} << QStringList{"-", "-"} << 0;
        QTest::newRow("installed page kept over a rescan")
            << QStringList{"I listed", "I rescan:2", "I listed", "I updates"} << QStringList{"-", "-", "back", "stay"} << 2;
        QTest::newRow("update page waits for the market")
            << QStringList{"I listed", "U rescan:1", "I listed", "I updates"} << QStringList{"-", "-", "-", "back"} << 1;
        QTest::newRow("update page not taken when the user moved on")
            << QStringList{"I listed", "U rescan:1", "I listed", "R updates"} << QStringList{"-", "-", "-", "stay"} << 1;
        QTest::newRow("recommendations are not kept")
            << QStringList{"R listed", "R rescan:0", "I listed", "I updates"} << QStringList{"-", "-", "-", "-"} << 0;
        QTest::newRow("a broken-off listing keeps the page before it")
            << QStringList{"I listed", "I rescan:3", "I rescan:0", "I listed"} << QStringList{"-", "-", "-", "back"} << 3;
        QTest::newRow("a dropped update check keeps nothing")
            << QStringList{"I listed", "U rescan:1", "I listed", "I drop", "I updates"}
            << QStringList{"-", "-", "-", "-", "-"} << 1;
        QTest::newRow("a new phone starts at the top")
            << QStringList{"I listed", "I rescan:2", "I forget", "I rescan:1", "I listed"}
            << QStringList{"-", "-", "-", "-", "-"} << 2;
        QTest::newRow("a negative page is the first")
            << QStringList{"I listed", "I rescan:-1", "I listed"} << QStringList{"-", "-", "back"} << 0;
    }
    void position()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        QFETCH(int, keptPage);
        AppListPosition position;
        for (int i = 0; i < steps.size(); ++i) {
            const QString mode = steps.at(i).section(QLatin1Char(' '), 0, 0);
            const QString step = steps.at(i).section(QLatin1Char(' '), 1);
            const AppListMode shown = mode == QLatin1String("U") ? AppListMode::Updates
                                      : mode == QLatin1String("R") ? AppListMode::Recommendations
                                                                   : AppListMode::Installed;
            bool back = false;
            bool stay = false;
            if (step == QLatin1String("listed")) {
                back = position.restoreOnListed(shown);
            } else if (step == QLatin1String("updates")) {
                stay = position.isKept();
                back = position.restoreOnUpdates(shown);
                QVERIFY(!position.isKept());
            } else if (step == QLatin1String("drop")) {
                position.drop();
            } else if (step == QLatin1String("forget")) {
                position.forget();
            } else if (step.startsWith(QLatin1String("rescan:"))) {
                position.remember(shown, step.mid(7).toInt());
            } else {
                QFAIL(qPrintable(step));
            }
            const QString answer = back ? QStringLiteral("back") : stay ? QStringLiteral("stay") : QStringLiteral("-");
            QVERIFY2(answer == answers.at(i),
                     qPrintable(QStringLiteral("step %1 (%2)").arg(i).arg(steps.at(i))));
        }
        // The kept page is never past the pages there are now.
        QCOMPARE(position.keptPage(10), keptPage);
        QCOMPARE(position.keptPage(1), 0);
        QCOMPARE(position.keptPage(0), -1);
    }
};

LUMBRA_TEST_MAIN(TestAppListPlacement)
#include "tst_applistplacement.moc"
