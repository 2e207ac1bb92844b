// The phone page against the real adb server and the simulated phone.
#include "app/weblog.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "device/phoneproperties.h"
#include "app/downloadsettings.h"
#include "widgets/messagedlg.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QImageReader>
#include <QPushButton>
#include <QRegularExpression>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

namespace {

// Answers the windows the code under test opens (a file dialog, a message
// box) as soon as they are up; the answer runs inside the window's own event
// loop. answer() is offered every visible top-level window and says true when
// it is done with all of them.
class ModalAnswer : public QObject
{
public:
    // The timer starts at once and the 20-second deadline counts from construction, so the object
    // is made just before the call that opens the window. A timer fires inside a modal dialog's
    // exec() loop too, which is what lets the answer reach it.
    explicit ModalAnswer(std::function<bool(QWidget *)> answer)
        : m_answer(std::move(answer))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            // A window nobody could answer must not hang the run: close it
            // and let the check on answered fail.
            if (m_deadline.hasExpired()) {
                // Polling stops first, then every visible dialog is rejected so its exec()
                // returns. answered stays false, and the test's check on it fails instead of
                // hanging.
                m_poll.stop();
                for (QWidget *window : QApplication::topLevelWidgets()) {
                    if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                        dialog->reject();
                }
                return;
            }
            // Windows are offered one at a time. A false answer keeps polling, which lets one
            // answer handle a file dialog and then a question that follows it.
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && m_answer(window)) {
                    m_poll.stop();
                    answered = true;
                    return;
                }
            }
        });
        m_poll.start(20);
    }
    // Set only from the timer, so tests read it after the modal call returns or through
    // QTRY_VERIFY.
    bool answered = false;

private:
    std::function<bool(QWidget *)> m_answer;
    QTimer m_poll;
    QDeadlineTimer m_deadline{20000};
};

// Returns the first visible MessageDlg, or nullptr when there is none. Tests use it both to wait
// for a message and to wait for it to close.
MessageDlg *visibleMessage()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dlg = qobject_cast<MessageDlg *>(window); dlg && dlg->isVisible())
            return dlg;
    }
    return nullptr;
}

// Returns false for any window other than the expected save dialog, so ModalAnswer keeps polling.
bool chooseFile(QWidget *modal, const QString &path)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog)
        return false;
    // The dialog speaks the program's language, its filter included.
    if (dialog->windowTitle() != QStringLiteral("保存截图")
        || dialog->nameFilters() != QStringList{QStringLiteral("PNG 图片 (*.png)")})
        return false;
    // Typed, as a user would: the name need not be a file the dialog lists.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // Without this line edit, nothing is chosen and the deadline ends up rejecting the dialog.
    if (!edit)
        return false;
    edit->setText(path);
    // accept() is virtual, so the file dialog's own accept runs on the typed name.
    static_cast<QDialog *>(dialog)->accept();
    return true;
}

// These are df lines with M units. The expected figures come from the /data row, not /system:
// 5955M / 1024 is about 5.8 G total and 4009M about 3.9 G free. The card row gives 7580M, about
// 7.4 G.
const QString dfUnits = QStringLiteral(
    "Filesystem             Size   Used   Free   Blksize\n"
    "/dev                   487M    48K   487M   4096\n"
    "/system               1204M   709M   495M   4096\n"
    "/data                 5955M  1946M  4009M   4096\n"
    "/mnt/sdcard           7580M  2355M  5225M   32768\n");

// These are df lines in 1K blocks. /data gives 5000000 / 1024 / 1024, about 4.8 G total, and
// 3800000, about 3.6 G free. The card at /storage/sdcard0 gives 20000000, about 19.1 G.
const QString dfNoUnits = QStringLiteral(
    "Filesystem     1K-blocks    Used Available Use% Mounted on\n"
    "/dev/block/dm-0  3000000 2000000   1000000  67% /system\n"
    "/dev/block/dm-5  5000000 1200000   3800000  24% /data\n"
    "/dev/fuse       20000000 5000000  15000000  25% /storage/sdcard0\n");

// There is no card mount here, only /cache. Storage is therefore reported incomplete and no
// sdFolder is saved.
const QString dfNoCard = QStringLiteral(
    "Filesystem             Size   Used   Free   Blksize\n"
    "/system               1204M   709M   495M   4096\n"
    "/data                 5955M  1946M  4009M   4096\n"
    "/cache                 123M     4M   119M   4096\n");

} // namespace

class TestPhoneConnectedForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Starts the peers, then adds a simulated phone whose model the first test expects to see
        // on the page.
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
        TestPeers::Phone named;
        named.model = QStringLiteral("X9 Pro");
        m_phone = m_peers.addPhone(named);
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
    }

    void cleanupTestCase()
    {
        // The Phone singleton is told the device is gone before its peers stop.
        Phone::instance().slotConnectionChanged(NO_DEVICE, QString());
        m_peers.stop();
    }

    // PhoneProperties is a singleton, so it is cleared before each test; values from an earlier
    // test cannot then pass a later check.
    void init() { PhoneProperties::instance().clear(); }

    void modelAndPropertiesAfterConnect()
    {
        PhoneConnectedForm form;
        // The browser view must not exist until a connection shows the form.
        QVERIFY2(!form.hotView(), "the browser started before the panel was shown");
        QSignalSpy shown(&form, &PhoneConnectedForm::phoneInfoShown);
        QSignalSpy storage(&form, &PhoneConnectedForm::storageShown);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(form.isVisible());
        QVERIFY(form.hotView());
        // The page load is asynchronous, so the path is retried for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(form.hotView()->page()->requestedUrl().path(), QStringLiteral("/pc/misc/hot.cgi"), 10000);
        QVERIFY(shown.wait(20000));
        QCOMPARE(form.findChild<QLabel *>("modelLabel")->text(), QStringLiteral("X9 Pro"));
        PhoneProperties &p = PhoneProperties::instance();
        QCOMPARE(p.model(), QStringLiteral("X9 Pro"));
        // These values come from the simulated phone's answers, not from the form.
        QCOMPARE(p.baseband(), QStringLiteral("M8960A-SIM-1.0"));
        QCOMPARE(p.bootloader(), QStringLiteral("SIMBOOT-2.1"));
        QCOMPARE(p.buildDisplayId(), QStringLiteral("SIM.4.0.4.001"));
        QCOMPARE(p.operatorName(), QStringLiteral("中国移动"));
        // The storage figures arrive on their own signal after the phone information.
        QVERIFY(storage.wait(20000));
        Phone::instance().slotConnectionChanged(NO_DEVICE, QString());
        QVERIFY(!form.isVisible());
    }

    void storage_data()
    {
        QTest::addColumn<QString>("df");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("systemTotal");
        QTest::addColumn<QString>("systemAvailable");
        QTest::addColumn<QString>("cardTotal");
        QTest::addColumn<QString>("sdFolder");
        QTest::newRow("unit letters") << dfUnits << true << "5.8 G" << "3.9 G" << "7.4 G" << "/mnt/sdcard";
        // 1K blocks of 1024 bytes.
        QTest::newRow("no unit letters") << dfNoUnits << true << "4.8 G" << "3.6 G" << "19.1 G"
                                         << "/storage/sdcard0";
        QTest::newRow("no memory card") << dfNoCard << false << "5.8 G" << "3.9 G" << "" << "";
    }

    void storage()
    {
        QFETCH(QString, df);
        QFETCH(bool, complete);
        // The simulated phone answers df with this row's text.
        m_phone->config({{"df", df}});
        // The saved folder is removed so the value checked afterwards was written by this run.
        QSettings().remove("sdFolder");
        PhoneConnectedForm form;
        QSignalSpy storage(&form, &PhoneConnectedForm::storageShown);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(storage.wait(20000));
        // The first argument of storageShown says whether the card was found.
        QCOMPARE(storage.at(0).at(0).toBool(), complete);
        QTEST(form.findChild<QLabel *>("systemTotalLabel")->text(), "systemTotal");
        QTEST(form.findChild<QLabel *>("systemAvailableLabel")->text(), "systemAvailable");
        auto *cardBar = form.findChild<QProgressBar *>("cardStorageBar");
        auto *cardAvailable = form.findChild<QLabel *>("cardAvailableLabel");
        QTEST(QSettings().value("sdFolder").toString(), "sdFolder");
        if (complete) {
            QTEST(form.findChild<QLabel *>("cardTotalLabel")->text(), "cardTotal");
            QVERIFY(cardBar->isVisible());
            // A bar strictly between 0 and its maximum shows a partly used store.
            QVERIFY(cardBar->value() > 0 && cardBar->value() < cardBar->maximum());
            QCOMPARE(cardAvailable->styleSheet(), QStringLiteral("color:black"));
        } else {
            QCOMPARE(cardAvailable->text(), QStringLiteral("没有检测到SD卡"));
            QCOMPARE(cardAvailable->styleSheet(), QStringLiteral("color:red"));
            QVERIFY(!cardBar->isVisible());
            QVERIFY(!form.findChild<QLabel *>("cardTotalLabel")->isVisible());
            QCOMPARE(cardBar->value(), 0);
        }
        auto *systemBar = form.findChild<QProgressBar *>("systemStorageBar");
        QVERIFY(systemBar->value() > 0 && systemBar->value() < systemBar->maximum());
    }

    // A df that does not answer in time is no evidence of a missing card.
    void slowStorageReadClaimsNoMissingCard()
    {
        // df is delayed by 30 seconds while the form waits only 1 second, so the read times out.
        m_phone->config({{"df", dfUnits}, {"df_delay_ms", 30000}});
        PhoneConnectedForm form;
        form.setReadTimeLimit(1000);
        QSignalSpy storage(&form, &PhoneConnectedForm::storageShown);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(storage.wait(20000));
        // The delay is cleared at once so later tests get df without waiting.
        m_phone->config({{"df_delay_ms", 0}});
        // A timed-out read is reported as incomplete, yet the card label must not claim the card
        // is missing: it stays black and the bar stays visible.
        QCOMPARE(storage.at(0).at(0).toBool(), false);
        auto *cardAvailable = form.findChild<QLabel *>("cardAvailableLabel");
        QVERIFY(cardAvailable->text() != QStringLiteral("没有检测到SD卡"));
        QCOMPARE(cardAvailable->styleSheet(), QStringLiteral("color:black"));
        QVERIFY(form.findChild<QProgressBar *>("cardStorageBar")->isVisible());
    }

    // A landscape frame stands upright on the page but is saved as sent.
    void landscapeShownRotatedSavedAsSent()
    {
        // As the checks below read it, the simulated frame's pixel at (x, y) is red x & 255, green
        // y, blue (x + y) & 255.
        m_phone->config({{"framebuffer", QJsonObject{{"width", 320}, {"height", 200}, {"format", "RGBA8888"}}}});
        PhoneConnectedForm form;
        QSignalSpy shown(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(shown.wait(20000));
        QTRY_COMPARE(form.lastScreenshot().size(), QSize(320, 200));
        // The first grab's thread has to finish before the save starts another one.
        QTRY_VERIFY(form.screenshotThread().isFinished());
        const QPixmap picture = form.findChild<QLabel *>("screenshotLabel")->pixmap();
        QVERIFY2(picture.height() > picture.width(), "the picture on show is not upright");
        // Turned clockwise: the frame's bottom-left corner (red 0, green 199) is now top-left.
        const QImage upright = PhoneConnectedForm::displayImage(form.lastScreenshot(), QSize(200, 320));
        QCOMPARE(upright.size(), QSize(200, 320));
        QCOMPARE(upright.pixel(0, 0), qRgb(0, 199, 199));

        QTemporaryDir dir;
        const QString path = dir.filePath("shot.png");
        ModalAnswer answer([&](QWidget *modal) { return chooseFile(modal, path); });
        QSignalSpy again(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        // The first call starts a grab and marks a save as pending. The second call, made while
        // the first is pending, must not start another grab: only one gotScreenshot may come.
        form.screenRefrenceAndSave();
        QVERIFY(form.isSavePending());
        form.screenRefrenceAndSave();
        QVERIFY(again.wait(20000));
        // The save dialog opens only once the new picture has arrived.
        QTRY_VERIFY(answer.answered);
        QTRY_VERIFY(QFile::exists(path));
        QVERIFY(!form.isSavePending());
        QImage saved(path);
        // The saved file keeps the frame's landscape size and pixels, unrotated.
        QCOMPARE(saved.size(), QSize(320, 200));
        QCOMPARE(saved.pixel(319, 10), qRgb(319 & 255, 10, (319 + 10) & 255));
        QCOMPARE(again.count(), 1);
    }

    // A refresh while a read is under way brings a picture taken after it.
    void refreshDuringARead()
    {
        // The phone is connected before the form exists. The read below is started by hand.
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        PhoneConnectedForm form;
        QSignalSpy shown(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        form.takeScreenshot();
        QVERIFY(form.screenshotThread().isRunning());
        // Refreshing while the thread runs must lead to a second picture rather than being
        // dropped.
        form.refreshScreenshot();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 20000);
    }

    void failedSaveIsReported()
    {
        PhoneConnectedForm form;
        QSignalSpy shown(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(shown.wait(20000));
        // Root may write anywhere: a name that leads nowhere makes the write fail.
        QTemporaryDir dir;
        const QString path = dir.filePath("lumbra-shot.png");
        // A symbolic link at the chosen name points into a folder that does not exist.
        QVERIFY(QFile::link(dir.filePath("missing/folder/x.png"), path));
        ModalAnswer answer([&](QWidget *modal) { return chooseFile(modal, path); });
        QTRY_VERIFY(!form.lastScreenshot().isNull());
        form.screenSave();
        // screenSave() runs the dialog modally, so it has already been answered when the call
        // returns.
        QVERIFY(answer.answered);
        // The program's own message window, not a stock message box.
        MessageDlg *notice = nullptr;
        QTRY_VERIFY((notice = visibleMessage()) != nullptr);
        QCOMPARE(notice->windowTitle(), QStringLiteral("保存失败"));
        QVERIFY2(notice->message().contains("lumbra-shot.png"), qPrintable(notice->message()));
        // A failure message offers only OK.
        QVERIFY(!notice->cancelPushButton()->isVisible());
        notice->okPushButton()->click();
        QTRY_VERIFY(!visibleMessage());
    }

    // The dialog offers a name made of the time in the screenshot folder; a
    // name typed without suffix is saved as a PNG with ".png" added.
    void saveOffersATimedNameInTheScreenshotFolder()
    {
        // The time becomes yyyyMMdd-hhmmss inside the given folder, followed by .png.
        QCOMPARE(PhoneConnectedForm::suggestedScreenshotPath(QStringLiteral("/a/b"),
                                                             QDateTime(QDate(2024, 3, 9), QTime(7, 5, 1))),
                 QStringLiteral("/a/b/20240309-070501.png"));
        QCOMPARE(PhoneConnectedForm::withPngSuffix(QStringLiteral("/a/shot")), QStringLiteral("/a/shot.png"));
        // Only a missing suffix is added. A name that already has another suffix, such as .jpg, is
        // kept as typed.
        QCOMPARE(PhoneConnectedForm::withPngSuffix(QStringLiteral("/a/shot.jpg")), QStringLiteral("/a/shot.jpg"));

        PhoneConnectedForm form;
        QSignalSpy shown(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(shown.wait(20000));
        QTRY_VERIFY(!form.lastScreenshot().isNull());
        QTemporaryDir dir;
        QString folder, offered;
        // The dialog's folder and prefilled name are recorded before the name is typed over.
        ModalAnswer answer([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog)
                return false;
            folder = dialog->directory().absolutePath();
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                offered = edit->text();
            return chooseFile(modal, dir.filePath("no-suffix"));
        });
        form.screenSave();
        QVERIFY(answer.answered);
        QCOMPARE(folder, QDir(DownloadSettings::instance()->imagePath).absolutePath());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.png$")).match(offered).hasMatch(),
                 qPrintable(offered));
        // The picture lands under the name with .png added, never under the bare name.
        // QImageReader checks that its content is PNG.
        QVERIFY(!QFile::exists(dir.filePath("no-suffix")));
        QCOMPARE(QImageReader(dir.filePath("no-suffix.png")).format(), QByteArray("png"));
    }

    // The question about an existing file is about the name the picture gets:
    // "shot" typed where "shot.png" lies asks before anything is replaced.
    void existingFinalNameIsAskedAbout_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("replace");
        QTest::newRow("typed without suffix, kept") << "shot" << false;
        QTest::newRow("typed without suffix, replaced") << "shot" << true;
        QTest::newRow("typed with suffix, kept") << "shot.png" << false;
        QTest::newRow("typed with suffix, replaced") << "shot.png" << true;
    }

    void existingFinalNameIsAskedAbout()
    {
        QFETCH(QString, typed);
        QFETCH(bool, replace);
        PhoneConnectedForm form;
        QSignalSpy shown(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(shown.wait(20000));
        QTRY_VERIFY(!form.lastScreenshot().isNull());
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("shot.png"));
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Plain text stands in for the earlier file, so a replacement is recognisable because
            // it reads as PNG.
            f.write("an earlier picture of the user");
        }
        QString asked;
        ModalAnswer answer([&](QWidget *window) {
            // After choosing the file, the answer returns false so polling goes on and reaches the
            // question.
            if (chooseFile(window, dir.filePath(typed)))
                return false; // the question comes next
            auto *question = qobject_cast<MessageDlg *>(window);
            if (!question)
                return false;
            asked = question->message();
            (replace ? question->okPushButton() : question->cancelPushButton())->click();
            return true;
        });
        form.screenSave();
        QTRY_VERIFY(answer.answered);
        // The question names shot.png even when only "shot" was typed.
        QVERIFY2(asked.contains(QStringLiteral("shot.png")), qPrintable(asked));
        QTRY_VERIFY(!visibleMessage());
        if (replace) {
            QTRY_COMPARE(QImageReader(existing).format(), QByteArray("png"));
            QCOMPARE(QImage(existing).size(), form.lastScreenshot().size());
        } else {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("an earlier picture of the user"));
        }
        // Only shot.png may remain, with no bare "shot" file and no second copy.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("shot.png")});
    }

    // A picture that never comes leaves no save waiting forever.
    void failedScreenshotClearsPendingSave()
    {
        PhoneConnectedForm form;
        // A width of 0 in the sent header makes the grab fail.
        m_phone->config({{"framebuffer", QJsonObject{{"header", QJsonObject{{"width", 0}}}}}});
        QSignalSpy failed(&form.screenshotThread(), &ThreadScreenshot::failed);
        form.screenRefrenceAndSave();
        QVERIFY(form.isSavePending());
        QVERIFY(failed.wait(20000));
        QTRY_VERIFY(!form.isSavePending());
        // The header override is replaced by an empty object so later grabs use the phone's normal
        // frame.
        m_phone->config({{"framebuffer", QJsonObject{{"header", QJsonObject()}}}});
    }

private:
    TestPeers m_peers;
    SimPhone *m_phone = nullptr;
};

LUMBRA_TEST_MAIN(TestPhoneConnectedForm)
#include "tst_phoneconnectedform.moc"
