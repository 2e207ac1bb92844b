// The screens shown while no phone is usable.
#include "support/testmain.h"
#include "support/testpeers.h"
#include "support/urlcatcher.h"

#include "app/paths.h"
#include "device/phone.h"
#include "device/phoneinstalldriver1form.h"
#include "device/phoneinstalldriver2form.h"
#include "device/phoneunconnectform.h"
#include "widgets/qprogressindicator.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// Drives the screens shown while no phone is usable. It sets the Phone singleton's status directly
// through slotConnectionChanged instead of attaching a phone.
class TestConnectionScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void panelFollowsConnection();
    void wizardStepClosesWhenPhoneArrives();
    void wizardStepClosesAtOnceWhenPhoneIsThere();
    void wizardStepContinue();
    void driverPercent_data();
    void driverPercent();
    void driverCancel();
    void helpPageDefault();
    void helpPageSetting_data();
    void helpPageSetting();
    void helpButtonOpensPage();
    void connectAttemptTimesOut();

private:
    TestPeers m_peers;
};

void TestConnectionScreens::initTestCase()
{
    // Nothing here may reach a real adb server.
    QVERIFY2(m_peers.start(TestPeers::Options::noAdbServer()), qPrintable(m_peers.error()));
}

// Phone::instance() keeps its status across tests, so each test starts from DISCONNECTED.
void TestConnectionScreens::init()
{
    Phone::instance().slotConnectionChanged(DISCONNECTED, QString());
}

void TestConnectionScreens::cleanupTestCase()
{
    Phone::instance().stopConnect();
    m_peers.stop();
}

// The panel shows while disconnected, hides on DEVICE and shows again on DISCONNECTED. QTRY_VERIFY
// keeps running the event loop until the visibility follows.
void TestConnectionScreens::panelFollowsConnection()
{
    QWidget host;
    auto *panel = new PhoneUnconnectForm(&host);
    host.show();
    QCOMPARE(panel->objectName(), QStringLiteral("PhoneUnconnectWidget"));
    auto *image = panel->findChild<QLabel *>(QStringLiteral("labelUnconnectImage"));
    QVERIFY(image);
    QVERIFY(image->pixmap().width() >= 544 && image->pixmap().height() >= 278);
    QVERIFY(panel->isVisible());

    Phone::instance().slotConnectionChanged(DEVICE, QStringLiteral("sim-1"));
    QTRY_VERIFY(!panel->isVisible());
    Phone::instance().slotConnectionChanged(DISCONNECTED, QString());
    QTRY_VERIFY(panel->isVisible());
    QVERIFY(panel->findChild<QPushButton *>(QStringLiteral("connectButton"))->isVisible());
}

// The first wizard step stays open without a phone. When a phone arrives it closes by itself and
// emits cancel, never ok.
void TestConnectionScreens::wizardStepClosesWhenPhoneArrives()
{
    PhoneInstallDriver1Form step;
    QSignalSpy cancel(&step, &PhoneInstallDriver1Form::cancel);
    QSignalSpy ok(&step, &PhoneInstallDriver1Form::ok);
    step.show();
    QCOMPARE(step.windowTitle(), QStringLiteral("驱动安装向导"));
    step.timeDone(); // a tick without a phone leaves it open
    QVERIFY(step.isVisible());
    QCOMPARE(cancel.count(), 0);
    Phone::instance().slotConnectionChanged(DEVICE, QStringLiteral("sim-1"));
    // wait() runs the event loop for up to 2 s, which lets the step notice the new status.
    QVERIFY(cancel.wait(2000));
    QVERIFY(!step.isVisible());
    QCOMPARE(ok.count(), 0);
    step.timeDone(); // once only
    QCOMPARE(cancel.count(), 1);
}

// The phone is already in RECOVERY before the step exists. The modal run must still end by itself
// with result 0 and exactly one cancel instead of hanging.
void TestConnectionScreens::wizardStepClosesAtOnceWhenPhoneIsThere()
{
    Phone::instance().slotConnectionChanged(RECOVERY, QStringLiteral("sim-1"));
    PhoneInstallDriver1Form step;
    // The caller connects after construction and may run it modally: the
    // cancel must still reach it and end the modal run.
    QSignalSpy cancel(&step, &PhoneInstallDriver1Form::cancel);
    const int result = step.exec();
    QCOMPARE(result, 0);
    QCOMPARE(cancel.count(), 1);
}

// Pressing okButton emits ok once and hides the step. A phone arriving afterwards, followed by a
// tick, must not add a cancel.
void TestConnectionScreens::wizardStepContinue()
{
    PhoneInstallDriver1Form step;
    QSignalSpy ok(&step, &PhoneInstallDriver1Form::ok);
    QSignalSpy cancel(&step, &PhoneInstallDriver1Form::cancel);
    step.show();
    QTest::mouseClick(step.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    QCOMPARE(ok.count(), 1);
    QVERIFY(!step.isVisible());
    Phone::instance().slotConnectionChanged(DEVICE, QStringLiteral("sim-1"));
    step.timeDone();
    QCOMPARE(cancel.count(), 0);
}

// The expected text is the truncated percentage minus one. For example, 999 of 1000 is 99.9,
// truncated to 99, giving 98%, and 0 read gives -1%. An empty text marks a total of zero or less.
void TestConnectionScreens::driverPercent_data()
{
    QTest::addColumn<qint64>("read");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << QStringLiteral("-1%");
    QTest::newRow("all") << qint64(1000) << qint64(1000) << QStringLiteral("99%");
    QTest::newRow("truncated") << qint64(999) << qint64(1000) << QStringLiteral("98%");
    // 3 GiB is 3221225472 bytes, beyond a 32-bit int, so this row checks that the arithmetic stays
    // in 64 bits: 50 minus one gives 49%.
    QTest::newRow("large") << qint64(3) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024 << QStringLiteral("49%");
    QTest::newRow("unknown total") << qint64(10) << qint64(0) << QString();
    QTest::newRow("negative total") << qint64(10) << qint64(-1) << QString();
}

void TestConnectionScreens::driverPercent()
{
    QFETCH(qint64, read);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(PhoneInstallDriver2Form::percentFor(read, total), text);
    PhoneInstallDriver2Form step;
    // A fresh step shows 1%. An empty result from percentFor must leave that text unchanged.
    QCOMPARE(step.percentText(), QStringLiteral("1%"));
    step.downloadProgress(read, total);
    QCOMPARE(step.percentText(), text.isEmpty() ? QStringLiteral("1%") : text);
}

// The spinner runs from construction, and cancelButton must emit cancelForm2 once and hide the
// step.
void TestConnectionScreens::driverCancel()
{
    PhoneInstallDriver2Form step;
    QVERIFY(step.findChild<QProgressIndicator *>()->isAnimated());
    QSignalSpy cancelled(&step, &PhoneInstallDriver2Form::cancelForm2);
    step.show();
    QTest::mouseClick(step.findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!step.isVisible());
}

// With the setting absent, the help page is a copy of the bundled resource below dataFolder(),
// compared byte for byte.
void TestConnectionScreens::helpPageDefault()
{
    QSettings().remove(QStringLiteral("usbDebugHelpUrl"));
    const QUrl url = PhoneUnconnectForm::helpPageUrl();
    QVERIFY(url.isLocalFile());
    QVERIFY(url.toLocalFile().startsWith(dataFolder()));
    QFile copy(url.toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QFile original(QStringLiteral(":/Resources/usb-debugging.html"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
}

// Of these rows only the https page is taken. The javascript: and file: URLs and the blank text
// fall back to the local copy.
void TestConnectionScreens::helpPageSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("used");
    QTest::newRow("web page") << QStringLiteral("https://help.example.org/usb-debugging") << true;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("program") << QStringLiteral("file:///usr/bin/xterm") << false;
    QTest::newRow("blank") << QStringLiteral("   ") << false;
}

void TestConnectionScreens::helpPageSetting()
{
    QFETCH(QString, setting);
    QFETCH(bool, used);
    QSettings().setValue(QStringLiteral("usbDebugHelpUrl"), setting);
    const QUrl url = PhoneUnconnectForm::helpPageUrl();
    // Removed before the checks, because a failing QCOMPARE returns at once and would otherwise
    // leave the setting for later tests.
    QSettings().remove(QStringLiteral("usbDebugHelpUrl"));
    if (used)
        QCOMPARE(url, QUrl(setting));
    else
        QVERIFY(url.isLocalFile() && url.toLocalFile().startsWith(dataFolder()));
}

void TestConnectionScreens::helpButtonOpensPage()
{
    QSettings().remove(QStringLiteral("usbDebugHelpUrl"));
    // The catcher takes file: URLs, so the button's click is recorded rather than opened on the
    // desktop. The setting was removed just above, so the default local page is used.
    lumbra::test::UrlCatcher catcher(QStringLiteral("file"));
    PhoneUnconnectForm panel;
    panel.show();
    auto *help = panel.findChild<QPushButton *>(QStringLiteral("helpButton"));
    QCOMPARE(help->text(), QStringLiteral("如何打开USB调试模式"));
    QTest::mouseClick(help, Qt::LeftButton);
    QCOMPARE(catcher.urls.size(), 1);
    QVERIFY(QFile::exists(catcher.urls.first().toLocalFile()));
}

// No server answers on the reserved port. With a 300 ms limit, clicking connect swaps the button
// for the spinner, and within 5 s the attempt gives up and restores the button.
void TestConnectionScreens::connectAttemptTimesOut()
{
    QWidget host;
    auto *panel = new PhoneUnconnectForm(&host);
    panel->setConnectTimeout(300);
    host.show();
    auto *button = panel->findChild<QPushButton *>(QStringLiteral("connectButton"));
    auto *spinner = panel->findChild<QProgressIndicator *>();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isVisible());
    QVERIFY(spinner->isVisible());
    QVERIFY(panel->isConnecting());
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 5000);
    QVERIFY(!spinner->isVisible());
    QVERIFY(!panel->isConnecting());
    // Ends the singleton's connect work so it does not run on into later tests.
    Phone::instance().stopConnect();
}

LUMBRA_TEST_MAIN(TestConnectionScreens)
#include "tst_connectionscreens.moc"
