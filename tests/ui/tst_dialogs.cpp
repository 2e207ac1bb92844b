// The small windows: rounded frame, notice placement and self-close, the
// choice signals, and the spinner's look.
#include "support/testmain.h"
#include "support/urlcatcher.h"

#include "apps/appuninstalldlg.h"
#include "downloads/installfaileddlg.h"
#include "downloads/installsuccessdlg.h"
#include "widgets/messagedlg.h"
#include "widgets/qprogressindicator.h"
#include "downloads/removeappdlg.h"
#include "widgets/roundedframe.h"
#include "widgets/tipdialog.h"
#include "prefs/updatedlg.h"
#include "prefs/updatetipdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// A notice whose self-close comes quickly enough for a test.
class QuickTip : public TipDialog
{
public:
    // QuickTip stores the delay, names itself and sizes itself 300x200 before setupTip runs.
    // setupTip is called in this derived constructor body, after m_delay is set, so any virtual
    // call it makes to autoCloseDelay already reaches the override below rather than TipDialog's.
    explicit QuickTip(int delay) : m_delay(delay)
    {
        setObjectName(QStringLiteral("QuickTip"));
        resize(300, 200);
        setupTip();
    }
    // Reports the delay given to the constructor in place of TipDialog's own, so the tests wait
    // hundreds of milliseconds rather than the notice's normal delay.
    int autoCloseDelay() const override { return m_delay; }

private:
    // Fixed at construction; tipClosesItself uses 200 and tipShowTipReschedules uses 150.
    int m_delay;
};
} // namespace

// Each private slot is a QtTest test function, and a slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void roundedFrame_data();
    void roundedFrame();
    void tipPlacement_data();
    void tipPlacement();
    void tipClosesItself();
    void tipShowTipReschedules();
    void dialogChoice_data();
    void dialogChoice();
    void messageWithoutCancelStillCloses();
    void removeFileFollowsCheckBox();
    void uninstallCounter();
    void installNotices();
    void openFolderButton();
    void updateProgress();
    void spinnerPaints();
    void dragKeepsGrabOffset();
};

// Each expected radius here equals the width divided by 65 in integer arithmetic: 980/65 = 15,
// 340/65 = 5, 65/65 = 1, 64/65 = 0. The 64 and 65 rows pin the boundary where a corner starts to
// round.
void TestDialogs::roundedFrame_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("radius");
    QTest::newRow("main window 980") << 980 << 15;
    QTest::newRow("just below 65") << 64 << 0;
    QTest::newRow("exactly 65") << 65 << 1;
    QTest::newRow("dialog 340") << 340 << 5;
}

// Checks the radius function, then that setRoundedFrame puts a border rule keyed on the widget's
// objectName in front of its existing style sheet, and finally the shape of the window mask.
void TestDialogs::roundedFrame()
{
    QFETCH(int, width);
    QFETCH(int, radius);
    QCOMPARE(roundedFrameRadius(width), radius);

    QWidget w;
    w.setObjectName(QStringLiteral("Framed"));
    w.setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    w.resize(width, 120);
    setRoundedFrame(&w);
    // The frame rule comes first, then a newline, then the widget's earlier sheet left unchanged.
    // The radius is the same value roundedFrameRadius returned above.
    QCOMPARE(w.styleSheet(), QStringLiteral("#Framed{border:1px groove rgb(68,157,216);border-radius:%1px;}\n"
                                            "QLabel{color:red;}")
                                 .arg(radius));
    // Inside the rounded corner the mask is cleared; the middle is kept.
    const QRegion mask = w.mask();
    // The point at half the width and 60 pixels down is the middle of the 120-pixel-high widget,
    // so it must lie inside the mask for every row.
    QVERIFY(mask.contains(QPoint(width / 2, 60)));
    // A corner is only measurably cut when the radius is 4 or more, as in the 5 and 15 rows. For
    // radii 0 and 1 the test instead expects the pixel at (1,1), next to the corner, to stay
    // inside the mask.
    if (radius >= 4)
        QVERIFY(!mask.contains(QPoint(0, 0)));
    else
        QVERIFY(mask.contains(QPoint(1, 1)));
}

// The expected points keep 25 pixels between the notice and the right and bottom edges of the work
// area, measured from the area's own origin. For example, 1920 - 300 - 25 = 1595 and 1040 - 200 -
// 25 = 815. On the second screen the x value is 1920 + 1280 - 300 - 25 = 2875.
void TestDialogs::tipPlacement_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("1920x1080, 40 px bar at the bottom")
        << QSize(300, 200) << QRect(0, 0, 1920, 1040) << QPoint(1595, 815);
    QTest::newRow("no panel") << QSize(300, 200) << QRect(0, 0, 1280, 1024) << QPoint(955, 799);
    QTest::newRow("second screen to the right")
        << QSize(300, 200) << QRect(1920, 0, 1280, 1000) << QPoint(2875, 775);
}

// tipDialogPosition is a pure function, so no widget or screen is needed to check the placement.
void TestDialogs::tipPlacement()
{
    QFETCH(QSize, size);
    QFETCH(QRect, workArea);
    QFETCH(QPoint, expected);
    QCOMPARE(tipDialogPosition(size, workArea), expected);
}

// The notice must hide itself without any input, and QDialog::finished must report result code 0.
void TestDialogs::tipClosesItself()
{
    QuickTip tip(200);
    QSignalSpy finished(&tip, &QDialog::finished);
    tip.show();
    QVERIFY(tip.isVisible());
    // Allows far longer than the 200 delay so that a slow machine still passes; wait returns false
    // if the signal never comes.
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toInt(), 0);
    QVERIFY(!tip.isVisible());
}

void TestDialogs::tipShowTipReschedules()
{
    // Closed by the user, shown again later: the new showing closes itself too.
    QuickTip tip(150);
    // Cancelling a notice that was never shown leaves it hidden. The spy is created after this
    // call, so it counts only what follows showTip.
    tip.clickedCancel();
    QVERIFY(!tip.isVisible());
    QSignalSpy finished(&tip, &QDialog::finished);
    tip.showTip();
    QVERIFY(tip.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!tip.isVisible(), 5000);
    // Only at least one finished emission is required once the second showing has closed itself.
    QVERIFY(finished.count() >= 1);
}

// Buttons are found by object name. Only okButton counts as an accepted choice, while closeButton
// behaves like cancelButton.
void TestDialogs::dialogChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ok") << QStringLiteral("okButton") << true;
    QTest::newRow("cancel") << QStringLiteral("cancelButton") << false;
    QTest::newRow("close") << QStringLiteral("closeButton") << false;
}

// Besides the choice itself, this checks the defaults every MessageDlg starts with: its object
// name, its title and an accepted flag that is false.
void TestDialogs::dialogChoice()
{
    QFETCH(QString, button);
    QFETCH(bool, accepted);
    MessageDlg dlg;
    QCOMPARE(dlg.objectName(), QStringLiteral("MessageDialog"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("提示"));
    QVERIFY(!dlg.accepted);
    // ok and cancel are declared on the Dialog base, so the spies use those signals rather than
    // any MessageDlg member.
    QSignalSpy ok(&dlg, &Dialog::ok);
    QSignalSpy cancel(&dlg, &Dialog::cancel);
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.show();
    auto *b = dlg.findChild<QPushButton *>(button);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(dlg.accepted, accepted);
    QCOMPARE(ok.count(), accepted ? 1 : 0);
    // Exactly one of ok and cancel fires for each click.
    QCOMPARE(cancel.count(), accepted ? 0 : 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 0); // never the way to tell the choice
    QVERIFY(!dlg.isVisible());
}

// Hiding the cancel button must not remove the way out: the title-bar close still emits cancel,
// leaves accepted false and hides the dialog.
void TestDialogs::messageWithoutCancelStillCloses()
{
    MessageDlg dlg;
    dlg.setMessage(QStringLiteral("请输入搜索内容"));
    dlg.hideCancelButton();
    dlg.show();
    QVERIFY(dlg.cancelPushButton()->isHidden());
    QSignalSpy cancel(&dlg, &Dialog::cancel);
    QTest::mouseClick(dlg.closePushButton(), Qt::LeftButton);
    QCOMPARE(cancel.count(), 1);
    QVERIFY(!dlg.accepted);
    QVERIFY(!dlg.isVisible());
}

// removeFile follows user clicks on the check box, not the box's checked state.
void TestDialogs::removeFileFollowsCheckBox()
{
    RemoveAppDlg dlg;
    dlg.show();
    QVERIFY(!dlg.removeFile);
    // Set programmatically, not clicked: the choice is only what the user clicked.
    dlg.removeFileBox()->setChecked(true);
    QVERIFY(!dlg.removeFile);
    // Returns the box to unchecked without a click, so the next clicks toggle from a known state
    // while removeFile is still false.
    dlg.removeFileBox()->setChecked(false);
    // A point 8 pixels from the left edge at mid height, which lies inside the box's clickable
    // area.
    const QPoint indicator(8, dlg.removeFileBox()->height() / 2);
    QTest::mouseClick(dlg.removeFileBox(), Qt::LeftButton, {}, indicator);
    QVERIFY(dlg.removeFile);
    QTest::mouseClick(dlg.removeFileBox(), Qt::LeftButton, {}, indicator);
    QVERIFY(!dlg.removeFile);
    // The third click sets the flag again, and accepting with OK must keep it.
    QTest::mouseClick(dlg.removeFileBox(), Qt::LeftButton, {}, indicator);
    QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    QVERIFY(dlg.accepted);
    QVERIFY(dlg.removeFile);
}

// The counter shows the position of the current app out of the announced total. Before any count
// is set it reads (1/1).
void TestDialogs::uninstallCounter()
{
    AppUninstallDlg dlg;
    QCOMPARE(dlg.counterText(), QStringLiteral("(1/1)"));
    dlg.uninstallAppCount(3);
    App a;
    a.appName = QStringLiteral("甲");
    // After the total is set to 3, the first app shows (1/3), and two more calls reach (3/3).
    dlg.prvUninstall(a);
    QCOMPARE(dlg.counterText(), QStringLiteral("(1/3)"));
    dlg.prvUninstall(a);
    dlg.prvUninstall(a);
    QCOMPARE(dlg.counterText(), QStringLiteral("(3/3)"));
    // Finishing all uninstalls leaves the counter at (3/3) rather than moving it past the total.
    dlg.uninstalledAll();
    QCOMPARE(dlg.counterText(), QStringLiteral("(3/3)"));
}

void TestDialogs::installNotices()
{
    App app;
    app.appName = QStringLiteral("星辰物语");
    // "1536" bytes is shown as "1.5 K", that is 1536 / 1024 = 1.5.
    app.size = QStringLiteral("1536");
    app.apkFile = QStringLiteral("/home/user/下载/game.apk");

    InstallSuccessDlg ok;
    QCOMPARE(ok.objectName(), QStringLiteral("InstallSuccessDialog"));
    QCOMPARE(ok.windowTitle(), QStringLiteral("安装完成"));
    QCOMPARE(ok.autoCloseDelay(), 10000);
    ok.setInstalledApp(app);
    QCOMPARE(ok.appNameText(), app.appName);
    QCOMPARE(ok.sizeText(), QStringLiteral("1.5 K"));
    // The folder is the apk path with its last component removed.
    QCOMPARE(ok.folder, QStringLiteral("/home/user/下载"));
    QVERIFY(ok.finishTimeText().startsWith(QStringLiteral("完成时间：")));
    QCOMPARE(ok.finishTimeText().size(), QStringLiteral("完成时间：").size() + 16); // yyyy-MM-dd hh:mm

    InstallFailedDlg failed;
    QCOMPARE(failed.objectName(), QStringLiteral("InstallFailedDialog"));
    QCOMPARE(failed.windowTitle(), QStringLiteral("安装失败"));
    // A backslash-separated path is split the same way, giving "C:\\games".
    app.apkFile = QStringLiteral("C:\\games\\x.apk");
    failed.setInstalledApp(app);
    QCOMPARE(failed.folder, QStringLiteral("C:\\games"));
    // A bare file name with no separator gives an empty folder.
    QCOMPARE(apkFolder(QStringLiteral("plain.apk")), QString());

    UpdateTipDlg offer;
    QCOMPARE(offer.objectName(), QStringLiteral("UpdateTipDialog"));
    QCOMPARE(offer.windowTitle(), QStringLiteral("更新"));
    QCOMPARE(offer.findChild<QPushButton *>(QStringLiteral("okButton"))->text(), QStringLiteral("升级"));
    // The double overload prints the number as it is, giving "1.2".
    offer.setVersion(1.2);
    QCOMPARE(offer.versionText(), QStringLiteral("1.2"));
    // The market names the offer by its version code; the user reads the
    // version name the release history shows.
    offer.setVersion(QStringLiteral("1020"));
    QCOMPARE(offer.versionText(), QStringLiteral("1.0.20"));
    // In both examples the first digit, the second digit and the remaining two digits are joined
    // with dots: "1020" becomes 1.0.20 and "1010" becomes 1.0.10.
    QCOMPARE(versionNameForCode(QStringLiteral("1010")), QStringLiteral("1.0.10"));
    // A string that is already dotted passes through unchanged.
    offer.setVersion(QStringLiteral("2.1.0"));
    QCOMPARE(offer.versionText(), QStringLiteral("2.1.0"));
}

void TestDialogs::openFolderButton()
{
    // The folder lies under a fresh temporary directory and does not exist yet. Its name contains
    // a space and non-ASCII characters, so the file URL needs encoding.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("下载 目录"));
    App app;
    app.appName = QStringLiteral("x");
    app.apkFile = folder + QStringLiteral("/x.apk");
    // catcher.urls collects the URLs with the file scheme that the click hands over; the test
    // compares that list below.
    lumbra::test::UrlCatcher catcher(QStringLiteral("file"));
    InstallSuccessDlg dlg;
    dlg.setInstalledApp(app);
    dlg.show();
    QTest::mouseClick(dlg.openFolderButton(), Qt::LeftButton);
    // Exactly one URL is handed over: the apk's folder as a local-file URL.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QVERIFY(QFileInfo(folder).isDir()); // made when missing
}

void TestDialogs::updateProgress()
{
    UpdateDlg dlg;
    QCOMPARE(dlg.objectName(), QStringLiteral("UpdateDialog"));
    // 512000 of 1024000 is 50 percent. The bar works in units of 1000, so its maximum is 1024000 /
    // 1000 = 1024 and its value is 512000 / 1000 = 512.
    dlg.downloadProgress(512000, 1024000);
    QCOMPARE(dlg.percentText(), QStringLiteral("50"));
    QCOMPARE(dlg.progressBar()->maximum(), 1024);
    QCOMPARE(dlg.progressBar()->value(), 512);
    // No length from the server: no division, the last state stays.
    dlg.downloadProgress(4096, 0);
    // A negative total, like zero, leaves the percentage at its last value.
    dlg.downloadProgress(4096, -1);
    QCOMPARE(dlg.percentText(), QStringLiteral("50"));
}

void TestDialogs::spinnerPaints()
{
    QProgressIndicator spinner;
    spinner.resize(40, 40);
    // The size hint is 20x20, and heightForWidth keeps the spinner square.
    QCOMPARE(spinner.sizeHint(), QSize(20, 20));
    QCOMPARE(spinner.heightForWidth(33), 33);
    QCOMPARE(spinner.animationDelay(), 40);
    QCOMPARE(spinner.color(), QColor(146, 212, 62));

    // Stopped and not shown when stopped: nothing at all is drawn.
    QImage idle = spinner.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // With a translucent background, only what the spinner itself paints shows up in the grab.
    spinner.setAttribute(Qt::WA_TranslucentBackground);
    spinner.setColor(QColor(255, 0, 0));
    spinner.setDisplayedWhenStopped(true);
    QImage shown = spinner.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Turning on display-when-stopped has to change the picture, even though the spinner is not
    // animating yet.
    QVERIFY(idle != shown);
    // Angle 0: the fully opaque capsule points straight up from the centre.
    const QColor top = shown.pixelColor(20, 5);
    // The point (20,5) is 15 pixels straight above the centre of the 40x40 widget, where the red
    // capsule must be. The pixel's ARGB value is printed if the check fails.
    QVERIFY2(top.red() > 200 && top.green() < 80, qPrintable(top.name(QColor::HexArgb)));
    // The faintest capsule (i = 11) is one step clockwise of it: mostly background.
    const QColor centre = shown.pixelColor(20, 20);
    QVERIFY2(centre.red() < 200 || centre.green() > 80, "the centre stays empty");

    // The angle starts at 0 and must move within 2 s of starting.
    spinner.startAnimation();
    QVERIFY(spinner.isAnimated());
    QCOMPARE(spinner.angle(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(spinner.angle() != 0, 2000);
    // The angle advances only in steps of 30.
    QCOMPARE(spinner.angle() % 30, 0);
    spinner.stopAnimation();
    QVERIFY(!spinner.isAnimated());
}

// The events are sent straight to the dialog, so no real cursor or window manager is involved.
void TestDialogs::dragKeepsGrabOffset()
{
    MessageDlg dlg;
    dlg.move(200, 150);
    dlg.show();
    const QPoint start = dlg.pos();
    // Pressed 30/20 pixels inside the window, then moved: the window follows
    // with the same grab point under the cursor.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 20), QPointF(start + QPoint(30, 20)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 20), QPointF(start + QPoint(130, 70)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &move);
    QCOMPARE(dlg.pos(), start + QPoint(100, 50));
}

LUMBRA_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
