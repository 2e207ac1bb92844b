// The driver download against the market simulator: the request, the wizard
// steps, which file of the package is installed, the checksum rule, hostile
// archives, cancelling, and the user told at the end. Installing is a Windows
// facility; here the platform says it cannot, and the log shows what the flow
// asked it to do (the tests ask for the download flow; this system on its
// own gets the help instead).
#include "support/testmain.h"

#include "app/downloadsettings.h"
#include "app/paths.h"
#include "app/weblog.h"
#include "device/downloaddriver.h"
#include "device/phoneinstalldriver1form.h"
#include "device/phoneinstalldriver2form.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/networkreplies.h"
#include "support/peakmemory.h"
#include "support/testpeers.h"
#include "support/textfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using lumbra::test::LogRecorder;

namespace {
// The flow takes vendor "12d1" and product "1031" from this id, which request() checks; the rev
// part is not sent to the market.
const QString kHardwareId = QStringLiteral("usb\\vid_12d1&pid_1031&rev_0228");

// Builds the simulator's package description. Each inner list becomes one JSON array: the rows use
// [path, content], and once [path, target, "link"].
QJsonArray files(const QList<QStringList> &entries)
{
    QJsonArray list;
    for (const QStringList &entry : entries)
        list.append(QJsonArray::fromStringList(entry));
    return list;
}

// Hidden entries are included, so a stray dot-file also fails the comparisons. Dot and dot-dot are
// left out, and a folder that does not exist yields an empty list.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}
} // namespace

// QtTest runs initTestCase once, then each test slot in declaration order, with init before every
// one.
class TestDownloadDriver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void request();
    void install_data();
    void install();
    void userFileKept();
    void cancelFirstStep();
    void cancelDuringDownload();
    void noDownloadUrl();
    void floodedInfoCutOff_data();
    void floodedInfoCutOff();
    void helpInsteadOfDownload();

private:
    // Runs the flow to its end, the user going on at the first step.
    bool runFlow(DownloadDriver &driver, QSignalSpy &over);

    // Started once in initTestCase and shared by every test.
    TestPeers m_peers;
    // Null until initTestCase has started the peers.
    MarketSim *m_market = nullptr;
};

void TestDownloadDriver::initTestCase()
{
    // Installed before anything runs, so every log line of every test is captured; the tests check
    // the flow through its log text.
    LogRecorder::install();
    // If the market cannot start, the test case stops here and prints the peers' error.
    QVERIFY2(m_peers.start(TestPeers::Options::marketOnly()), qPrintable(m_peers.error()));
    m_market = m_peers.market();
}

void TestDownloadDriver::init()
{
    // Gives each test the simulator's default answers and request counts of its own. Clearing the
    // log keeps LogRecorder::count from seeing lines from earlier tests.
    QVERIFY(m_market->reset());
    LogRecorder::clear();
}

// Returns false when step 1 never appears, as happens when the help is shown instead. Otherwise
// one event pass runs, step 2 is taken, and the function waits up to 20 s for over. The isEmpty
// test covers over having fired inside step2, before wait began, because wait counts only new
// emissions.
bool TestDownloadDriver::runFlow(DownloadDriver &driver, QSignalSpy &over)
{
    driver.begin(kHardwareId);
    if (!driver.form1() || !driver.form1()->isVisible())
        return false;
    QTest::qWait(0);
    driver.form1()->step2();
    return over.wait(20000) || !over.isEmpty();
}

void TestDownloadDriver::request()
{
    // An empty URL keeps this test to the information request alone: no package is fetched.
    QVERIFY(m_market->configure({{"driver", QJsonObject{{"download_url", ""}}}}));
    DownloadDriver driver;
    // Forces the download flow; helpInsteadOfDownload covers the default of this system.
    driver.setInstallsDrivers(true);
    driver.begin(kHardwareId);
    QCOMPARE(driver.vendorId(), QStringLiteral("12d1"));
    QCOMPARE(driver.productId(), QStringLiteral("1031"));
    // The request is asynchronous, so QTRY polls until exactly one has arrived.
    QTRY_COMPARE(m_market->requests(QStringLiteral("/webservice/rest/1.0/misc/drive")).size(), 1);
    const QJsonObject seen = m_market->requests(QStringLiteral("/webservice/rest/1.0/misc/drive")).at(0).toObject();
    // The simulator records the path together with its query string, and the query is read from
    // it.
    const QUrlQuery query(QUrl(seen.value(QStringLiteral("path")).toString()).query());
    QCOMPARE(query.queryItemValue(QStringLiteral("vid")), QStringLiteral("12d1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pid")), QStringLiteral("1031"));
    QCOMPARE(query.queryItemValue(QStringLiteral("os")), osName());
    QVERIFY(MarketSim::header(seen, QStringLiteral("x-client-type")).isNull());
    QVERIFY(LogRecorder::contains(QStringLiteral("start install device: \"usb\\vid_12d1&pid_1031&rev_0228\"")));
    // In the download flow step 1 is modal, unlike the help step.
    QVERIFY(driver.form1()->isVisible());
    QVERIFY(driver.form1()->isModal());
}

void TestDownloadDriver::install_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("inf");         // the INF handed to the installer, "" for none
    QTest::addColumn<int>("programs");        // executables and packages handed over
    QTest::addColumn<bool>("refused");        // "not install driver"
    QTest::addColumn<QString>("told");        // part of what the user is told

    // The platform's answer that it cannot install; it is expected in every row where something
    // was handed to it.
    const QString cannot = QStringLiteral("本系统不需要也无法安装手机驱动程序。");
    // other.inf names another product and is passed over. match.inf and late.inf both match, and
    // the earlier one in the archive wins. With an INF chosen, setup.exe is not handed over.
    QTest::newRow("matching INF")
        << QJsonObject{{"files", files({{"drv/other.inf", "USB\\VID_12D1&PID_9999"},
                                        {"drv/match.inf", "USB\\VID_12D1&PID_1031"},
                                        {"drv/late.inf", "USB\\VID_12D1&PID_1031"},
                                        {"drv/setup.exe", "MZ"}})}}
        << "drv/match.inf" << 0 << false << cannot;
    // usb.inf is not used even though its id matches, so both programs are handed over.
    QTest::newRow("only usb.inf: programs instead")
        << QJsonObject{{"files", files({{"drv/usb.inf", "USB\\VID_12D1&PID_1031"},
                                        {"drv/setup.exe", "MZ"},
                                        {"drv/extra.msi", "MSI"}})}}
        << "" << 2 << false << cannot;
    // Without a checksum the package is refused outright, so nothing is handed over.
    QTest::newRow("no checksum over http")
        << QJsonObject{{"sha256", "none"}, {"files", files({{"drv/setup.exe", "MZ"}})}} << "" << 0 << true
        << QStringLiteral("没有安装");
    // When the stated checksum does not match the package, the package is refused.
    QTest::newRow("wrong checksum")
        << QJsonObject{{"sha256", QString(64, QLatin1Char('0'))}, {"files", files({{"drv/setup.exe", "MZ"}})}} << ""
        << 0 << true << QStringLiteral("没有相符的校验值");
    // A bare executable rather than an archive is handed over as one program.
    QTest::newRow("plain executable") << QJsonObject{{"name", "setup.exe"}, {"content", "MZ"}} << "" << 1 << false
                                      << cannot;
    QTest::newRow("unknown file type") << QJsonObject{{"name", "driver.txt"}, {"content", "hello"}} << "" << 0
                                       << false << QStringLiteral("类型无法识别");
    // Entries that climb out of the folder, use an absolute path, or are marked "link" are passed
    // over. drv/a.inf, whose content names no hardware id, is the INF handed over.
    QTest::newRow("hostile entries")
        << QJsonObject{{"files", files({{"../escape.inf", "USB\\VID_12D1&PID_1031"},
                                        {"drv/../../../up.inf", "USB\\VID_12D1&PID_1031"},
                                        {"/tmp/lumbra-absolute-driver.inf", "USB\\VID_12D1&PID_1031"},
                                        {"drv/link.inf", "../../../../../etc/passwd", "link"},
                                        {"drv/a.inf", "nothing"}})}}
        << "drv/a.inf" << 0 << false << cannot;
    QTest::newRow("empty archive") << QJsonObject{{"files", QJsonArray()}} << "" << 0 << false
                                   << QStringLiteral("没有可以安装的内容");
}

void TestDownloadDriver::install()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, inf);
    QFETCH(int, programs);
    QFETCH(bool, refused);
    QFETCH(QString, told);
    QVERIFY(m_market->configure({{"driver", config}}));
    // Taken before the run, so the clean-up checks compare against the state before this row.
    const QString downloads = DownloadSettings::instance()->downloadPath;
    const QStringList dataBefore = entriesOf(dataFolder());

    DownloadDriver driver;
    driver.setInstallsDrivers(true);
    QSignalSpy over(&driver, &DownloadDriver::over);
    QSignalSpy notice(&driver, &DownloadDriver::notice);
    QVERIFY(runFlow(driver, over));
    QCOMPARE(over.size(), 1);
    // The steps go away only once events are processed, hence QTRY.
    QTRY_VERIFY(!driver.form1());
    QTRY_VERIFY(!driver.form2()); // both steps are gone
    // Waits up to 5 s for background work to end before the log is read.
    driver.wait(5000);

    QVERIFY(LogRecorder::contains(QStringLiteral("downloaded and install file:")));
    // The INF is handed over either once or not at all. The leading "/" makes the log match a
    // whole path part, so "drv/match.inf" is not confused with a longer name.
    QCOMPARE(LogRecorder::count(QStringLiteral("install driver inf:")), inf.isEmpty() ? 0 : 1);
    if (!inf.isEmpty())
        QVERIFY(LogRecorder::contains(QLatin1String("/") + inf));
    // The log has one "install files:" line per program handed over.
    QCOMPARE(LogRecorder::count(QStringLiteral("install files:")), programs);
    QCOMPARE(LogRecorder::contains(QStringLiteral("not install driver")), refused);
    QCOMPARE(notice.size(), 1);
    // On failure, the text actually shown is printed. The text sent is also the one the driver
    // keeps as its result.
    QVERIFY2(notice.at(0).at(0).toString().contains(told), qPrintable(notice.at(0).at(0).toString()));
    QCOMPARE(driver.resultText(), notice.at(0).at(0).toString());

    // The download and everything extracted are gone; nothing landed beside them.
    QCOMPARE(entriesOf(downloads), QStringList());
    // Data-folder entries made by the test itself are allowed, because the comparison is with the
    // list taken earlier.
    QCOMPARE(entriesOf(dataFolder()), dataBefore);
    // Checked in every row; only the hostile row would create these paths.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/lumbra-absolute-driver.inf")));
    QVERIFY(!QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("../escape.inf"))));
}

// A file with the package's own name is already in the downloads folder. The flow must store its
// download elsewhere and leave this file alone.
void TestDownloadDriver::userFileKept()
{
    QVERIFY(m_market->configure({{"driver", QJsonObject{{"files", files({{"drv/setup.exe", "MZ"}})}}}}));
    const QString mine = QDir(DownloadSettings::instance()->downloadPath).filePath(QStringLiteral("usb_driver.zip"));
    lumbra::test::writeText(mine, QStringLiteral("the user's own file"));
    DownloadDriver driver;
    driver.setInstallsDrivers(true);
    QSignalSpy over(&driver, &DownloadDriver::over);
    QVERIFY(runFlow(driver, over));
    driver.wait(5000);
    QCOMPARE(LogRecorder::count(QStringLiteral("install files:")), 1);
    QCOMPARE(lumbra::test::readText(mine), QStringLiteral("the user's own file"));
    // Afterwards the user's file is the only entry; the download and its extracted files are gone.
    QCOMPARE(entriesOf(DownloadSettings::instance()->downloadPath), QStringList{QStringLiteral("usb_driver.zip")});
    // Removed so that the later tests, which expect an empty downloads folder, pass.
    QFile::remove(mine);
}

void TestDownloadDriver::cancelFirstStep()
{
    DownloadDriver driver;
    driver.setInstallsDrivers(true);
    QSignalSpy over(&driver, &DownloadDriver::over);
    QSignalSpy notice(&driver, &DownloadDriver::notice);
    driver.begin(kHardwareId);
    // Uses the simulator's defaults after reset, and waits until the information answer has given
    // a URL, so the cancel comes with a download possible.
    QTRY_VERIFY(!driver.downloadUrl().isEmpty());
    driver.form1()->cancelDlg();
    // over is emitted inside cancelDlg. It is counted again at the end to show that deleting the
    // step adds no second emission.
    QCOMPARE(over.size(), 1);
    QTRY_VERIFY(!driver.form1());
    QCOMPARE(lumbra::test::repliesInFlight(&driver), 0); // no download is on its way
    QCOMPARE(m_market->requests(QStringLiteral("/static/driver/")).size(), 0);
    QCOMPARE(notice.size(), 0);
    QCOMPARE(over.size(), 1);
}

void TestDownloadDriver::cancelDuringDownload()
{
    // The package takes its time, and the user gives up meanwhile.
    QVERIFY(m_market->configure(
        {{"replies", QJsonObject{{"GET /static/driver/usb_driver.zip",
                                  QJsonObject{{"delay_ms", 3000}, {"body", "PK"},
                                              {"content_type", "application/zip"}}}}}}));
    DownloadDriver driver;
    driver.setInstallsDrivers(true);
    QSignalSpy over(&driver, &DownloadDriver::over);
    QSignalSpy notice(&driver, &DownloadDriver::notice);
    driver.begin(kHardwareId);
    QTRY_VERIFY(!driver.downloadUrl().isEmpty());
    driver.form1()->step2();
    // form2 exists as soon as step2 returns.
    QVERIFY(driver.form2());
    // Waits until the simulator has received the package request, so the cancel hits a transfer
    // that is really under way.
    QTRY_COMPARE(m_market->requests(QStringLiteral("/static/driver/")).size(), 1);
    driver.form2()->cancel();
    QCOMPARE(over.size(), 1);
    // The transfer is stopped at once: no late answer can arrive to install anything.
    QCOMPARE(lumbra::test::repliesInFlight(&driver), 0);
    // Background work has ended by the time cancel returns; no waiting is needed.
    QVERIFY(!driver.isRunning());
    QVERIFY(!LogRecorder::contains(QStringLiteral("downloaded and install file:")));
    QCOMPARE(notice.size(), 0);
    QCOMPARE(over.size(), 1);
    // No partial download is left behind.
    QCOMPARE(entriesOf(DownloadSettings::instance()->downloadPath), QStringList());
}

void TestDownloadDriver::noDownloadUrl()
{
    // An answer without "download_url" leaves the steps open until the user cancels.
    QVERIFY(m_market->configure({{"driver", QJsonObject{{"download_url", ""}}}}));
    DownloadDriver driver;
    driver.setInstallsDrivers(true);
    QSignalSpy over(&driver, &DownloadDriver::over);
    driver.begin(kHardwareId);
    // Waits until the answer has been handled before step 2, so the missing URL is what step 2
    // sees.
    QTRY_VERIFY(LogRecorder::contains(QStringLiteral("got driver info:")));
    driver.form1()->step2();
    QVERIFY(driver.form2() && driver.form2()->isVisible());
    QCOMPARE(lumbra::test::repliesInFlight(&driver), 0); // nothing to fetch, nothing fetched
    // Step 2 does not end the flow on its own; only the cancel does.
    QCOMPARE(over.size(), 0);
    QCOMPARE(m_market->requests(QStringLiteral("/static/driver/")).size(), 0);
    driver.form2()->cancel();
    QCOMPARE(over.size(), 1);
}

void TestDownloadDriver::floodedInfoCutOff_data()
{
    QTest::addColumn<bool>("announced"); // the flood states its length up front
    QTest::newRow("length announced") << true;
    QTest::newRow("length unknown") << false;
}

// A driver information answer of hundreds of MB is cut off while it arrives:
// the memory stays bounded and the user is told, nothing is downloaded.
void TestDownloadDriver::floodedInfoCutOff()
{
    QFETCH(bool, announced);
    // 524,288 repeats of 1,024 bytes make 536,870,912 bytes, or 512 MiB.
    const int repeat = 512 * 1024; // 1 KB each: 512 MB in all
    QVERIFY(m_market->configure({{"replies", QJsonObject{{"GET /webservice/rest/1.0/misc/drive",
                                                          QJsonObject{{"body", QString(1024, QLatin1Char(' '))},
                                                                      {"repeat", repeat},
                                                                      {"announce_length", announced}}}}}}));
    // The peak is taken before the driver exists, so the difference is growth caused by this flow.
    const qint64 peakBefore = lumbra::test::peakMemoryBytes();
    DownloadDriver driver;
    driver.setInstallsDrivers(true);
    QSignalSpy over(&driver, &DownloadDriver::over);
    QSignalSpy notice(&driver, &DownloadDriver::notice);
    driver.begin(kHardwareId);
    // Allows up to 60 s for the answer to be cut off and the flow to end.
    QVERIFY(over.wait(60000) || !over.isEmpty());
    QCOMPARE(notice.size(), 1);
    const QString text = notice.at(0).at(0).toString();
    QVERIFY2(text.contains(QStringLiteral("驱动信息过大")), qPrintable(text));
    const qint64 grown = lumbra::test::peakMemoryBytes() - peakBefore;
    // The limit is 134,217,728 bytes, a quarter of the flood, so keeping the whole answer in
    // memory would fail this check.
    QVERIFY2(grown < 128LL * 1024 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 bytes").arg(grown)));
    // Once the information is cut off, no package is requested.
    QCOMPARE(m_market->requests(QStringLiteral("/static/driver/")).size(), 0);
}

void TestDownloadDriver::helpInsteadOfDownload()
{
    // A package is on offer, so any download attempt would show up in the request counts below.
    QVERIFY(m_market->configure({{"driver", QJsonObject{{"files", files({{"drv/setup.exe", "MZ"}})}}}}));
    DownloadDriver driver;
    // Not calling setInstallsDrivers leaves the default of this system, which shows help instead.
    QVERIFY(!driver.installsDrivers()); // this system installs no driver package
    QSignalSpy over(&driver, &DownloadDriver::over);
    QSignalSpy notice(&driver, &DownloadDriver::notice);
    driver.begin(kHardwareId);
    // Nothing is asked of the market: the request would be under way by now.
    QVERIFY(!LogRecorder::contains(QStringLiteral("driver info request:")));
    PhoneInstallDriver1Form *step = driver.form1();
    QVERIFY(step && step->isVisible());
    QVERIFY(step->showsSystemHelp());
    // A help to read beside the phone and a terminal: it blocks and covers nothing.
    QVERIFY(!step->isModal());
    QVERIFY(!step->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QString help = step->systemHelp();
    QVERIFY(help.contains(QStringLiteral("点击“允许”")));
    // The help includes a udev rule line naming vendor 12d1, taken from the hardware id.
    QVERIFY(help.contains(QStringLiteral("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"12d1\"")));
    QVERIFY(help.contains(QStringLiteral("设置访问权限")));
    auto *ok = step->findChild<QPushButton *>(QStringLiteral("okButton"));
    QCOMPARE(ok->text(), QStringLiteral("知道了"));
    // The step fits the screen it is shown on, and its outline fits the step.
    QVERIFY(step->screen()->availableGeometry().height() >= step->height());
    // The window's shape mask covers the whole step; no part of it is cut away.
    QCOMPARE(step->mask().boundingRect(), step->rect());

    // The click ends the flow at once: over fires, no step 2 is made, and step 1 goes away once
    // events are processed.
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(over.size(), 1);
    QVERIFY(!driver.form2());
    QTRY_VERIFY(!driver.form1());
    QCOMPARE(notice.size(), 0);
    // No information was asked for, so no URL is known.
    QVERIFY(driver.downloadUrl().isEmpty());
    // The flow is over: the market saw none of it.
    QCOMPARE(m_market->requests(QStringLiteral("/webservice/rest/1.0/misc/drive")).size(), 0);
    QCOMPARE(m_market->requests(QStringLiteral("/static/driver/")).size(), 0);
    QCOMPARE(entriesOf(DownloadSettings::instance()->downloadPath), QStringList());
}

LUMBRA_TEST_MAIN(TestDownloadDriver)
#include "tst_downloaddriver.moc"
