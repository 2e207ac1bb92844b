// Four simulated phones on the real adb server. Turning to another phone: the
// time from the choice to its model and storage on the phone page, against
// the bare adb runs those figures need; and the time from the choice of a
// phone whose apps were listed before to its app list on screen. Installing one APK on all four phones
// against four bare "adb -s ... install" run one after another.
#include "apps/appmanagerform.h"
#include "app/settings.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "device/toolrunner.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/queuefiles.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphonegroup.h"
#include "support/testmain.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Number of simulated phones main starts and waits for. It is the modulus for picking the next
// phone and the count of installed rows that ends an install to all phones.
constexpr int phoneCount = 4;
// Timed switches per measure. With 20 sorted times, median returns element 10, the upper of the
// two middle values.
constexpr int switches = 20;
// Limit for every wait and for every adb run in this file.
constexpr int waitMs = 60000;
// Each install takes this long on the phone, as a real one spends its time
// checking and copying the package.
constexpr int installDelayMs = 400;
// Three rounds, so median returns the second smallest of the three times.
constexpr int installRounds = 3;
const QString benchPackage = QStringLiteral("com.example.bench.allphones");

// Takes a copy so sorting leaves the caller's vector in order. For an even count it returns the
// upper middle value: {1, 2, 3, 4} gives 3. Callers pass vectors filled by loops of 20 or 3 runs.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Like median, used only on the filled vectors of the measures.
double worst(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

// Prints the result line and passes met back, so callers can fold it into their running flag.
bool verdict(const char *what, double value, bool met, const char *goal)
{
    std::printf("%-52s %8.2f   %s (%s)\n", what, value, met ? "met" : "MISSED", goal);
    return met;
}

// Returns false so a measure can end with "return fail(...)". main pairs it with the comma
// operator to return 1.
bool fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return false;
}

// The adb runs a phone page needs for a phone's figures, one after another.
double bareFiguresMs(const QString &serial)
{
    // Only the adb runs count here, not the page or the program's own handling.
    QElapsedTimer clock;
    clock.start();
    // The handle carries the serial alone, with an empty second field.
    const PhoneHandle phone{serial, QString()};
    // The output is discarded. getprop and then df run one after another, never side by side.
    ToolRunner::collect(adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("getprop")}), waitMs);
    ToolRunner::collect(adbCommand(phone, {QStringLiteral("shell"), QStringLiteral("df")}), waitMs);
    // Nanoseconds to milliseconds with a fraction: 1234567 ns gives 1.23 ms.
    return clock.nsecsElapsed() / 1e6;
}

bool measureSwitching(SimPhoneGroup &phones, bool *met)
{
    // Singleton shared by all three measures, so the phone chosen last here is where the next
    // measure starts.
    Phone &phone = Phone::instance();
    PhoneConnectedForm form;
    // The check compares this label's text with the chosen phone's model, so without the label
    // nothing can be timed.
    QLabel *model = form.findChild<QLabel *>(QStringLiteral("modelLabel"));
    if (!model)
        return fail("the phone page has no model label");
    // Counts storageShown emissions. It is cleared before each switch so that only emissions after
    // the new choice count.
    QSignalSpy storage(&form, &PhoneConnectedForm::storageShown);
    // The user looks at the page of the phone chosen first when turning to another.
    form.connectChange(phone.status());
    if (!storage.wait(waitMs))
        return fail("the first phone's page did not show");

    std::vector<double> times, bare;
    for (int i = 0; i < switches; ++i) {
        // Round the phones: each switch goes to the one after the shown one.
        const int index = (phones.serials().indexOf(phone.serialNumber()) + 1) % phoneCount;
        const QString serial = phones.at(index).serial();
        storage.clear();
        QElapsedTimer clock;
        clock.start();
        phone.choosePhone(serial);
        // All three must hold together: the singleton reports the new serial, the label shows that
        // phone's model (trimmed), and storage was shown since the clear. qWaitFor keeps the event
        // loop running while it polls.
        const bool shown = QTest::qWaitFor([&] {
            return phone.serialNumber() == serial && model->text().trimmed() == phones.model(index)
                && !storage.isEmpty();
        }, waitMs);
        if (!shown)
            return fail("the chosen phone's model and storage did not show");
        times.push_back(clock.nsecsElapsed() / 1e6);
        // The baseline for the same phone runs after the clock has been read, so it never adds to
        // the switch time.
        bare.push_back(bareFiguresMs(serial));
    }
    std::printf("turning to another phone, %zu times among %d phones\n", times.size(), phoneCount);
    std::printf("%-52s %8.2f ms\n", "choice to model and storage shown, median", median(times));
    std::printf("%-52s %8.2f ms\n", "choice to model and storage shown, worst", worst(times));
    std::printf("%-52s %8.2f ms\n", "bare getprop + df (baseline), median", median(bare));
    *met = verdict("median, ms", median(times), median(times) < 1000, "goal < 1000") && *met;
    *met = verdict("worst, ms", worst(times), worst(times) < 1000, "goal < 1000") && *met;
    // Printed only. The ratio does not change met.
    std::printf("%-52s %8.2f   (for information)\n", "ratio median / bare adb runs", median(times) / median(bare));
    return true;
}

// The app manager: every phone listed once, then turns among them.
bool measureAppLists(SimPhoneGroup &phones, bool *met)
{
    // The simulator lives only as long as this function.
    MarketSim market;
    if (!market.isRunning())
        return fail("the market simulator did not start");
    // Set before the app manager form is built below.
    qputenv("LUMBRA_MARKET_URL", market.url().toUtf8());
    ApkBuilder builder;
    // One APK is both offered by the market and put on every phone.
    const QString agentApk = builder.build({QStringLiteral("cn.qmx.market"), QStringLiteral("游戏助手"), 3,
                                            QStringLiteral("1.3"), ApkBuilder::png(8, 8, Qt::green)});
    if (agentApk.isEmpty() || !market.configure({{"agent_apk", agentApk}}))
        return fail("the agent APK could not be built or offered");
    for (int i = 0; i < phoneCount; ++i) {
        if (phones.at(i).addApp(agentApk).isEmpty())
            return fail("the agent could not be put on a phone");
        // Each phone gets a different number of extra apps, 30, 40, 50 and 60 for phones 0 to 3,
        // so the lists differ in length.
        const QJsonObject control{{"config", QJsonObject{{"extra_apps", 30 + 10 * i}}}, {"action", "start"}};
        // The reply is not checked.
        phones.at(i).request("POST", QStringLiteral("/agent"), QJsonDocument(control).toJson(QJsonDocument::Compact));
    }

    Phone &phone = Phone::instance();
    AppManagerForm form;
    form.resize(980, 560);
    form.show();
    // Counts listShown emissions. It is cleared before each choice, so the lambda below sees only
    // the new list.
    QSignalSpy shown(&form, &AppManagerForm::listShown);
    form.connectChange(phone.status());
    // True once the form shows the given serial and a list was shown since the last clear. It
    // waits at most waitMs.
    const auto listedOnScreen = [&](const QString &serial) {
        return QTest::qWaitFor([&] { return form.shownPhone().serial == serial && !shown.isEmpty(); }, waitMs);
    };
    // The spy is not cleared before this first wait, so any list shown since the spy was made
    // counts.
    if (!listedOnScreen(phone.serialNumber()))
        return fail("the first phone's apps were not listed");
    // Warm-up off the clock: every phone not shown is listed once, so the timed loop only turns to
    // phones listed before.
    for (int i = 0; i < phoneCount; ++i) {
        const QString serial = phones.at(i).serial();
        if (serial == form.shownPhone().serial)
            continue;
        shown.clear();
        phone.choosePhone(serial);
        if (!listedOnScreen(serial))
            return fail("a phone's apps were not listed");
    }

    std::vector<double> times;
    for (int i = 0; i < switches; ++i) {
        // The next phone comes from the form's shown phone rather than the singleton's serial. The
        // measured result is the list on screen.
        const int index = (phones.serials().indexOf(form.shownPhone().serial) + 1) % phoneCount;
        const QString serial = phones.at(index).serial();
        shown.clear();
        QElapsedTimer clock;
        clock.start();
        phone.choosePhone(serial);
        if (!listedOnScreen(serial))
            return fail("the chosen phone's apps did not show");
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("turning to a phone listed before, %zu times among %d phones\n", times.size(), phoneCount);
    std::printf("%-52s %8.2f ms\n", "choice to its app list shown, median", median(times));
    std::printf("%-52s %8.2f ms\n", "choice to its app list shown, worst", worst(times));
    *met = verdict("app list, median, ms", median(times), median(times) < 1000, "goal < 1000") && *met;
    *met = verdict("app list, worst, ms", worst(times), worst(times) < 1000, "goal < 1000") && *met;
    return true;
}

// Looks in the simulated phone's own state, not through adb. A missing "apps" key gives an empty
// array and so false.
bool installedOn(SimPhone &sim)
{
    for (const QJsonValue &v : sim.state().value(QStringLiteral("apps")).toArray()) {
        if (v.toObject().value(QStringLiteral("package")).toString() == benchPackage)
            return true;
    }
    return false;
}

// Off the clock: every phone without the app, so both sides do the same work.
bool removeEverywhere(SimPhoneGroup &phones)
{
    // Output is ignored, since a phone without the package is also fine. The check below decides.
    for (const QString &serial : phones.serials()) {
        const PhoneHandle phone{serial, QString()};
        ToolRunner::collect(adbCommand(phone, {QStringLiteral("uninstall"), benchPackage}), waitMs);
    }
    for (int i = 0; i < phones.count(); ++i) {
        if (installedOn(phones.at(i)))
            return fail("the app could not be removed from a phone between rounds");
    }
    return true;
}

// The program: the APK dropped on the queue for the chosen phone, then
// "安装到所有手机"; timed until every phone's row is finished.
bool programInstallToAllMs(SimPhoneGroup &phones, const QString &apk, double *ms)
{
    // Removing the queue files lets the form start with empty lists, so the row counts below see
    // only this drop.
    QFile::remove(QueueFiles::installingPath());
    QFile::remove(QueueFiles::installedPath());
    AppInstallForm form;
    QElapsedTimer clock;
    // The clock starts before the drop, so making the row is part of the timed work.
    clock.start();
    form.fileDropped(apk);
    if (form.installingList()->rowCount() != 1)
        return fail("the dropped APK did not become a row");
    // The one row's app goes to the install on every phone.
    form.installOnAllPhones({form.installingList()->rows().at(0)->app});
    // Done when nothing is left installing and there is one finished row per phone, four in all.
    const bool done = QTest::qWaitFor([&] {
        return form.installingList()->rowCount() == 0 && form.installedList()->rowCount() == phoneCount;
    }, waitMs);
    *ms = clock.nsecsElapsed() / 1e6;
    if (!done)
        return fail("the install to all phones did not finish");
    // The finished rows are checked against each phone's own state.
    for (int i = 0; i < phones.count(); ++i) {
        if (!installedOn(phones.at(i)))
            return fail("a phone does not have the app after the install to all phones");
    }
    return true;
}

// The baseline: "adb -s SERIAL install" for each phone, one after another.
bool bareInstallsMs(SimPhoneGroup &phones, const QString &apk, double *ms)
{
    QElapsedTimer clock;
    clock.start();
    // One phone after another. The time is the sum of the four installs.
    for (const QString &serial : phones.serials()) {
        const PhoneHandle phone{serial, QString()};
        const QString output = ToolRunner::standardOutput(adbCommand(phone, {QStringLiteral("install"), apk}), waitMs);
        // Success is judged by "Success" in standard output. One failure ends the round without a
        // time.
        if (!output.contains(QLatin1String("Success")))
            return fail("a bare adb install failed");
    }
    *ms = clock.nsecsElapsed() / 1e6;
    return true;
}

bool measureInstallToAll(SimPhoneGroup &phones, bool *met)
{
    ApkBuilder builder;
    const QString apk = builder.build({benchPackage, QStringLiteral("全部手机"), 1, QStringLiteral("1.0"),
                                       ApkBuilder::png(48, 48, Qt::darkGreen)});
    if (apk.isEmpty())
        return fail("the APK could not be built");
    // Every install now takes 400 ms on the phone, so four bare installs one after another take at
    // least 4 × 400 = 1600 ms. The program has to do no worse.
    for (int i = 0; i < phones.count(); ++i)
        phones.at(i).config({{QStringLiteral("install_delay_ms"), installDelayMs}});
    // Makes phone 0 the chosen phone for the drop below.
    Phone::instance().choosePhone(phones.at(0).serial());
    std::vector<double> program, bare;
    for (int round = 0; round < installRounds; ++round) {
        double ms = 0;
        // Each round runs: clean, program, clean, bare. Both sides alternate under the same load
        // and start from phones without the app.
        if (!removeEverywhere(phones) || !programInstallToAllMs(phones, apk, &ms))
            return false;
        program.push_back(ms);
        if (!removeEverywhere(phones) || !bareInstallsMs(phones, apk, &ms))
            return false;
        bare.push_back(ms);
    }
    // Example: a program median of 1500 ms and a bare median of 1800 ms give about 0.83, which is
    // met.
    const double ratio = median(program) / median(bare);
    std::printf("installing one APK on all %d phones, %d rounds\n", phoneCount, installRounds);
    std::printf("%-52s %8.2f ms\n", "\"安装到所有手机\" until every phone has it, median", median(program));
    std::printf("%-52s %8.2f ms\n", "bare adb -s ... install one after another, median", median(bare));
    *met = verdict("ratio program / bare installs", ratio, ratio <= 1.0, "goal <= 1.0") && *met;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    // The phone page holds a web view.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    AdbServer adb;
    // fail prints and yields false, and the comma operator makes the return value 1.
    if (!adb.isRunning())
        return fail("adb server did not start"), 1;
    SimPhoneGroup phones(phoneCount);
    if (!phones.isRunning() || !phones.waitAttached())
        return fail("the simulated phones did not attach"), 1;

    Phone &phone = Phone::instance();
    phone.startConnect();
    // Waits until four phones are usable, the status is DEVICE and each phone has a model.
    // measureSwitching compares those models with the label.
    const bool ready = QTest::qWaitFor([&] {
        const PhoneList list = phone.phones();
        if (list.usablePhones().size() != phoneCount || phone.status() != DEVICE)
            return false;
        for (const PhoneHandle &h : list.usablePhones()) {
            if (h.model.isEmpty())
                return false;
        }
        return true;
    }, waitMs);
    if (!ready)
        return fail("the phones were not all listed with their models"), 1;

    bool met = true;
    if (!measureSwitching(phones, &met))
        return 1;
    if (!measureAppLists(phones, &met))
        return 1;
    // Set before the install measure only. The first two measures run without it.
    Settings::instance()->installApk = true;
    if (!measureInstallToAll(phones, &met))
        return 1;
    phone.stopConnect();
    // 0 only if every verdict was met. A measure that fails returns 1 earlier, without
    // stopConnect.
    return met ? 0 : 1;
}
