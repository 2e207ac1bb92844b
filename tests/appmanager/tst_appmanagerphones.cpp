// The app manager with several phones on the real adb server, each with its
// own agent and apps: the list follows the chosen phone and never shows
// another phone's apps, a phone listed before shows its list the moment it is
// chosen again, a phone plugged in later leaves the list alone, the next
// phone's list follows when the chosen one is unplugged, and a removal asked
// for on one phone's list removes from that phone.
#include "apps/appmanagerform.h"
#include "apps/androidclient.h"
#include "device/phone.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"
#include "widgets/messagedlg.h"
#include "apps/apppage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

namespace {

constexpr int waitMs = 60000;
const QString agentPackage = QStringLiteral("cn.qmx.market");

// Runs a helper that checks with QTest's macros; the test ends with it when it failed.
#define CHECKED(call)                                                                                                  \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

// The apps a phone's agent lists besides the installed ones: two of its own.
QStringList ownPackages(int index)
{
    return {QStringLiteral("com.phone%1.first").arg(index + 1), QStringLiteral("com.phone%1.second").arg(index + 1)};
}

QJsonArray agentApps(int index)
{
    QJsonArray apps;
    int n = 0;
    for (const QString &package : ownPackages(index))
        apps.append(QJsonObject{{"name", QStringLiteral("手机%1的应用%2").arg(index + 1).arg(++n)},
                                {"package", package}, {"size", 1000}, {"versionName", "1.0"}, {"version", 1}});
    return apps;
}

// What the list shows, without the agent itself (on every phone), sorted.
QStringList shownPackages(const AppManagerForm &form)
{
    QStringList out;
    for (const AppEntryPtr &entry : form.installedEntries()) {
        if (entry->app.packageName != agentPackage)
            out << entry->app.packageName;
    }
    out.sort();
    return out;
}

QJsonObject agentControl(SimPhone &phone, const QJsonObject &body)
{
    int status = 0;
    const QByteArray answer =
        phone.request("POST", QStringLiteral("/agent"), QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
    return status == 200 ? QJsonDocument::fromJson(answer).object() : QJsonObject();
}

// How many app lists the phone's agent has been asked for.
int listRequests(SimPhone &phone)
{
    int count = 0;
    for (const QJsonValue &request : agentControl(phone, {}).value("requests").toArray())
        count += request.toArray().at(0).toString() == QLatin1String("cmd_genAppList") ? 1 : 0;
    return count;
}

} // namespace

class TestAppManagerPhones : public QObject
{
    Q_OBJECT

    TestPeers m_peers;
    ApkBuilder m_builder;
    QString m_agentApk;
    // In the order added; index i lists ownPackages(i).
    QList<SimPhone *> m_phones;

    SimPhone *addPhone(const QStringList &installed = {})
    {
        const int index = int(m_phones.size());
        TestPeers::Phone wanted;
        wanted.profile = SimPhone::profiles().at(index % SimPhone::profiles().size());
        wanted.model = QStringLiteral("Phone %1").arg(index + 1);
        SimPhone *phone = m_peers.addPhone(wanted);
        if (!phone || phone->addApp(m_agentApk).isEmpty())
            return nullptr;
        for (const QString &apk : installed) {
            if (phone->addApp(apk).isEmpty())
                return nullptr;
        }
        if (!agentControl(*phone, {{"config", QJsonObject{{"apps", agentApps(index)}}}, {"action", "start"}})
                 .value("running").toBool())
            return nullptr;
        m_phones << phone;
        return phone;
    }

    // The form shown and told the phone's state, as the window does, until
    // its first list is on screen.
    void showFirstList(AppManagerForm &form)
    {
        form.resize(980, 560);
        form.show();
        QSignalSpy shown(&form, &AppManagerForm::listShown);
        form.connectChange(Phone::instance().status());
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), waitMs);
    }

    int indexOf(const QString &serial) const
    {
        for (int i = 0; i < m_phones.size(); ++i) {
            if (m_phones.at(i) && m_phones.at(i)->serial() == serial)
                return i;
        }
        return -1;
    }

    // The list of the phone with that serial as it should be shown.
    QStringList expected(const QString &serial, const QStringList &more = {}) const
    {
        QStringList out = ownPackages(indexOf(serial)) + more;
        out.sort();
        return out;
    }

    // Every phone listed and usable, one of them followed.
    static void waitUsable(int count)
    {
        Phone &tracking = Phone::instance();
        QTRY_COMPARE_WITH_TIMEOUT(tracking.phones().usablePhones().size(), count, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tracking.status() == DEVICE && tracking.serialNumber() == tracking.phones().chosenSerial(),
                                 waitMs);
    }

    // Chooses serial and waits until its list stands (read, or kept).
    static void choose(AppManagerForm &form, const QString &serial)
    {
        QSignalSpy shown(&form, &AppManagerForm::listShown);
        Phone::instance().choosePhone(serial);
        QTRY_VERIFY_WITH_TIMEOUT(form.shownPhone().serial == serial && !shown.isEmpty(), waitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
        m_agentApk = m_builder.build({agentPackage, QStringLiteral("游戏助手"), 3, QStringLiteral("1.3"),
                                      ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!m_agentApk.isEmpty(), qPrintable(m_builder.error()));
        Phone::instance().startConnect();
    }

    void init()
    {
        QVERIFY(m_peers.market()->reset());
        QVERIFY(m_peers.market()->configure({{"agent_apk", m_agentApk}}));
    }

    void cleanup()
    {
        m_peers.removePhones();
        m_phones.clear();
        QTRY_COMPARE_WITH_TIMEOUT(Phone::instance().phones().count(), 0, waitMs);
    }

    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        m_peers.stop();
    }

    // A's list is still being read when B is chosen: B's list stands alone,
    // A's is kept for A, and choosing A again shows it, with its update
    // count, before anything is asked of A.
    void turningShowsTheChosenPhonesOwnList()
    {
        QVERIFY(addPhone() && addPhone());
        CHECKED(waitUsable(2));
        Phone &tracking = Phone::instance();
        const QString a = tracking.phones().chosenSerial();
        const QString b = m_phones.at(1 - indexOf(a))->serial();
        SimPhone &phoneA = *m_phones.at(indexOf(a));
        // Both phones have been followed once (their tools are in place), so
        // that the turn below takes moments, well within A's slow listing.
        for (const QString &serial : {b, a}) {
            tracking.choosePhone(serial);
            QTRY_VERIFY_WITH_TIMEOUT(tracking.status() == DEVICE && tracking.serialNumber() == serial, waitMs);
        }
        // One of A's apps has a newer version on the market.
        QVERIFY(m_peers.market()->configure({{"games", QJsonObject{{ownPackages(indexOf(a)).first(), QJsonObject{
            {"id", 801}, {"versionCode", 9}, {"versionName", "9.0"}, {"download_url", "http://dl.example/a.apk"}}}}}}));
        // A's agent answers in small pieces: its list comes late.
        QVERIFY(!agentControl(phoneA, {{"config", QJsonObject{{"chunk", 16}, {"chunk_delay", 0.08}, {"icon_side", 8}}}}).isEmpty());

        AppManagerForm form;
        form.resize(980, 560);
        form.show();
        auto *updateTab = form.findChild<QPushButton *>(QStringLiteral("updateTabButton"));
        QVERIFY(updateTab);
        bool aReadAtTurn = false;
        QStringList shownAtTurn{QStringLiteral("-")};
        connect(&form, &AppManagerForm::phoneShown, this, [&](const QString &serial) {
            if (serial == b)
                aReadAtTurn = form.clientOf(a) && form.clientOf(a)->isRunning();
            shownAtTurn = shownPackages(form);
        });
        // Whatever stands on screen for B is B's.
        QList<QStringList> shownForB;
        connect(&form, &AppManagerForm::listShown, this, [&] {
            if (form.shownPhone().serial == b)
                shownForB << shownPackages(form);
        });

        form.connectChange(tracking.status());
        QCOMPARE(form.shownPhone().serial, a);
        CHECKED(choose(form, b));
        QVERIFY(aReadAtTurn);
        QCOMPARE(shownAtTurn, QStringList());
        QCOMPARE(shownPackages(form), expected(b));
        QCOMPARE(updateTab->text(), QStringLiteral("可更新"));

        // A's late list has come in and is kept; B's list is untouched.
        QTRY_VERIFY_WITH_TIMEOUT(form.hasKeptList(a) && !form.clientOf(a)->isRunning(), waitMs);
        QCOMPARE(form.shownPhone().serial, b);
        QCOMPARE(shownPackages(form), expected(b));
        for (const QStringList &shown : std::as_const(shownForB))
            QCOMPARE(shown, expected(b));

        // Back to A: its list and its update count at once, no new scan.
        const int asked = listRequests(phoneA);
        QVERIFY(asked >= 1);
        int askedAtShown = -1;
        QStringList listedAtShown;
        QString updatesAtShown;
        connect(&form, &AppManagerForm::listShown, this, [&] {
            if (form.shownPhone().serial != a || askedAtShown >= 0)
                return;
            listedAtShown = shownPackages(form);
            updatesAtShown = updateTab->text();
            askedAtShown = listRequests(phoneA);
        });
        CHECKED(choose(form, a));
        QCOMPARE(listedAtShown, expected(a));
        QCOMPARE(shownAtTurn, expected(a));
        QCOMPARE(askedAtShown, asked);
        QCOMPARE(updatesAtShown, QStringLiteral("可更新(1)"));
        QVERIFY(!form.clientOf(a)->isRunning());
    }

    // Four phones: one plugged in later leaves the list as it is; each
    // phone listed once shows its list at once when chosen again; the list
    // of the phone after the chosen one follows when the chosen one is
    // unplugged.
    void pluggingAndUnpluggingFourPhones()
    {
        QVERIFY(addPhone() && addPhone() && addPhone());
        CHECKED(waitUsable(3));
        Phone &tracking = Phone::instance();
        const QString first = tracking.phones().chosenSerial();
        AppManagerForm form;
        showFirstList(form);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shownPackages(form), expected(first));

        SimPhone *late = addPhone();
        QVERIFY(late);
        // The model is read after the phone is listed; the report of it is
        // the last the list hears of the new phone.
        QTRY_COMPARE_WITH_TIMEOUT(tracking.phones().find(late->serial()).handle.model, QStringLiteral("Phone 4"),
                                  waitMs);
        QCoreApplication::processEvents();
        QCOMPARE(form.shownPhone().serial, first);
        QCOMPARE(shownPackages(form), expected(first));
        QVERIFY(!form.clientOf(late->serial()));

        QStringList shownAtTurn;
        connect(&form, &AppManagerForm::phoneShown, this, [&] { shownAtTurn = shownPackages(form); });
        for (int round = 0; round < 2; ++round) {
            for (SimPhone *phone : std::as_const(m_phones)) {
                const QString serial = phone->serial();
                if (serial == form.shownPhone().serial)
                    continue;
                const int asked = listRequests(*phone);
                CHECKED(choose(form, serial));
                QCOMPARE(shownPackages(form), expected(serial));
                if (round == 1) {
                    QCOMPARE(shownAtTurn, expected(serial));
                    QCOMPARE(listRequests(*phone), asked);
                }
            }
        }

        // Unplugging the chosen phone: the next one in the list takes over.
        const QList<ListedPhone> before = tracking.phones().phones();
        const QString gone = form.shownPhone().serial;
        int at = -1;
        for (int i = 0; i < before.size(); ++i)
            at = before.at(i).handle.serial == gone ? i : at;
        QVERIFY(at >= 0);
        const QString next = before.at((at + 1) % before.size()).handle.serial;
        // The slot stays (empty) while the rest is checked: a phone's
        // expected list goes by the place it was added at.
        const int goneAt = indexOf(gone);
        QVERIFY(goneAt >= 0);
        SimPhone *goneSim = m_phones.at(goneAt);
        m_phones[goneAt] = nullptr;
        m_peers.removePhone(goneSim);
        QTRY_COMPARE_WITH_TIMEOUT(form.shownPhone().serial, next, waitMs);
        QCOMPARE(shownAtTurn, expected(next));
        QCOMPARE(shownPackages(form), expected(next));
        QTRY_VERIFY_WITH_TIMEOUT(!form.clientOf(gone) && !form.hasKeptList(gone), waitMs);
        m_phones.removeAt(goneAt);
    }

    // Choosing a phone that cannot be used hides the list; the phone
    // turned from keeps its list and shows it at once when chosen again.
    void anUnusablePhoneLeavesTheListKept()
    {
        SimPhone *usable = addPhone();
        QVERIFY(usable);
        TestPeers::Phone unauthorized;
        unauthorized.state = QStringLiteral("unauthorized");
        SimPhone *locked = m_peers.addPhone(unauthorized);
        QVERIFY2(locked, qPrintable(m_peers.error()));
        Phone &tracking = Phone::instance();
        QTRY_COMPARE_WITH_TIMEOUT(tracking.phones().count(), 2, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tracking.status() == DEVICE && tracking.serialNumber() == usable->serial(), waitMs);

        AppManagerForm form;
        showFirstList(form);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shownPackages(form), expected(usable->serial()));

        tracking.choosePhone(locked->serial());
        QTRY_VERIFY_WITH_TIMEOUT(form.isHidden(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(form.hasKeptList(usable->serial()), waitMs);

        const int asked = listRequests(*usable);
        int askedAtShown = -1;
        connect(&form, &AppManagerForm::listShown, this, [&] {
            if (askedAtShown < 0)
                askedAtShown = listRequests(*usable);
        });
        CHECKED(choose(form, usable->serial()));
        QCOMPARE(askedAtShown, asked);
        QCOMPARE(shownPackages(form), expected(usable->serial()));
    }

    // The question about one of A's apps is answered after B was chosen:
    // the app goes from A, and B, which has the same app, keeps it.
    void removalActsOnThePhoneOfItsList()
    {
        const QString shared = QStringLiteral("com.shared.victim");
        const QString apk = m_builder.build({shared, QStringLiteral("共有的应用"), 2, QStringLiteral("2.0"),
                                             ApkBuilder::png(16, 16, Qt::red)});
        QVERIFY2(!apk.isEmpty(), qPrintable(m_builder.error()));
        QVERIFY(addPhone({apk}) && addPhone({apk}));
        CHECKED(waitUsable(2));
        Phone &tracking = Phone::instance();
        const QString a = tracking.phones().chosenSerial();
        const QString b = m_phones.at(1 - indexOf(a))->serial();
        const auto installedOn = [this](const QString &serial) {
            QStringList out;
            for (const QJsonValue &app : m_phones.at(indexOf(serial))->state().value("apps").toArray())
                out << app.toObject().value("package").toString();
            return out;
        };

        AppManagerForm form;
        showFirstList(form);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shownPackages(form), expected(a, {shared}));

        QWidget *cell = nullptr;
        for (AppPage *page : form.installedPages()) {
            for (const AppEntryPtr &entry : page->entries()) {
                if (entry->app.packageName == shared) {
                    form.showPageIndex(int(form.installedPages().indexOf(page)));
                    cell = page->cellOf(entry);
                }
            }
        }
        QVERIFY(cell);
        QTest::mouseClick(cell, Qt::LeftButton);
        form.appOperator();
        QVERIFY(form.question());
        CHECKED(choose(form, b));
        QCOMPARE(shownPackages(form), expected(b, {shared}));

        form.question()->okPushButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!installedOn(a).contains(shared), waitMs);
        // The removal has ended when A's kept list, now out of date, is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(!form.hasKeptList(a), waitMs);
        QVERIFY(installedOn(b).contains(shared));
        QCOMPARE(form.shownPhone().serial, b);
        QCOMPARE(shownPackages(form), expected(b, {shared}));
        QVERIFY(!form.notice());

        // A is read again when chosen.
        CHECKED(choose(form, a));
        QCOMPARE(shownPackages(form), expected(a));
    }
};

LUMBRA_TEST_MAIN(TestAppManagerPhones)
#include "tst_appmanagerphones.moc"
