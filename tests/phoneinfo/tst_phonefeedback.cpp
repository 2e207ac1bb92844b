// What the phone page tells the user, against the real adb server and the
// simulated phone: the hotkey's notice (saved where, or no phone), a refresh
// that is under way or failed, the storage figures' captions, and a folder
// that no file manager opens.
#include "app/downloadsettings.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"
#include "widgets/folderopening.h"
#include "widgets/messagedlg.h"
#include "device/screenshotnotice.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>

namespace {
// Returns the first visible MessageDlg, or nullptr when none is shown.
MessageDlg *visibleMessage()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dlg = qobject_cast<MessageDlg *>(window); dlg && dlg->isVisible())
            return dlg;
    }
    return nullptr;
}

} // namespace

class TestPhoneFeedback : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    SimPhone *m_phone = nullptr;

private slots:
    void initTestCase()
    {
        // No file manager here: "打开文件夹" has to say where the folder is.
        QVERIFY(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty());
        // Starts the peers and adds a simulated phone with default settings.
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
        m_phone = m_peers.addPhone();
        QVERIFY2(m_phone, qPrintable(m_peers.error()));
    }

    void cleanupTestCase()
    {
        Phone::instance().slotConnectionChanged(NO_DEVICE, QString());
        m_peers.stop();
    }

    // Every MessageDlg left by a test is deleted, shown or not. The phone's fault is cleared so a
    // stall cannot reach the next test.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<MessageDlg *>(w))
                delete w;
        }
        m_phone->config({{"fault", QJsonObject()}});
    }

    void hotkeyWithoutPhoneSaysSo()
    {
        // With no device connected, the hotkey must still show a notice that says there is no
        // phone. It has no open-folder button because nothing was saved.
        Phone::instance().slotConnectionChanged(NO_DEVICE, QString());
        PhoneConnectedForm form;
        form.screenshotToFolder();
        ScreenshotNotice *notice = form.screenshotNotice();
        QVERIFY2(notice, "the hotkey did nothing visible");
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->heading(), QStringLiteral("手机未连接"));
        QVERIFY(!notice->openFolderButton()->isVisible());
    }

    void hotkeyTellsWhereThePictureWent()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The screenshot folder is pointed at a temporary directory and set back at the end.
        const QString before = DownloadSettings::instance()->imagePath;
        DownloadSettings::instance()->setImagePath(folder.path());
        PhoneConnectedForm form;
        QSignalSpy shot(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(shot.wait(30000));
        // The grab that follows the connection must finish before the hotkey's own grab.
        QTRY_VERIFY_WITH_TIMEOUT(form.screenshotThread().isFinished(), 10000);
        // Dangling links on every name the next minute could give: the
        // picture must land in a file of its own, not where a link points.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QDateTime now = QDateTime::currentDateTime();
        // Names from two seconds back to 59 seconds ahead (62 in all) each become a dangling link
        // into another folder, covering whichever second the save takes its name from.
        for (int s = -2; s < 60; ++s) {
            const QString stem = QStringLiteral("screenshot-") + now.addSecs(s).toString(QStringLiteral("yyyyMMdd-hhmmss"));
            QVERIFY(QFile::link(QDir(elsewhere.path()).filePath(stem + QStringLiteral(".png")),
                                QDir(folder.path()).filePath(stem + QStringLiteral(".png"))));
        }
        QSignalSpy saved(&form, &PhoneConnectedForm::screenshotSaved);
        form.screenshotToFolder();
        QVERIFY(saved.wait(30000));
        // screenshotSaved carries the saved file's path.
        const QString path = saved.first().first().toString();
        QVERIFY(QFileInfo::exists(path));
        QVERIFY2(!QFileInfo(path).isSymLink(), qPrintable(path));
        // The other folder staying empty proves no link was written through.
        QVERIFY2(QDir(elsewhere.path()).isEmpty(), "the picture was written through a link");
        ScreenshotNotice *notice = form.screenshotNotice();
        QVERIFY2(notice && notice->isVisible(), "the picture was saved without a word");
        QCOMPARE(notice->heading(), QStringLiteral("截图已保存"));
        QCOMPARE(notice->text(), path);
        QVERIFY(notice->openFolderButton()->isVisible());
        // No file manager: the folder's path is shown instead of nothing.
        QTest::mouseClick(notice->openFolderButton(), Qt::LeftButton);
        QTRY_VERIFY(visibleMessage());
        QCOMPARE(visibleMessage()->message(), folderNotOpenedText(folder.path()));
        DownloadSettings::instance()->setImagePath(before);
    }

    void stalledRefreshShowsProgressThenFailure()
    {
        PhoneConnectedForm form;
        // A collect limit of 3 seconds turns the stall into a failure quickly.
        form.screenshotThread().setCollectLimit(3000);
        QSignalSpy shot(&form.screenshotThread(), &ThreadScreenshot::gotScreenshot);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        QVERIFY(shot.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(form.screenshotThread().isFinished(), 10000);
        QTRY_VERIFY(form.screenshotStatus().isEmpty());
        const QImage old = form.lastScreenshot();

        QVERIFY(m_phone->resetLog());
        // The fault stalls the framebuffer: service at the given point.
        m_phone->config({{"fault", QJsonObject{{"service", "framebuffer:"}, {"at", 1000}, {"mode", "stall"}}}});
        QSignalSpy failed(&form.screenshotThread(), &ThreadScreenshot::failed);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        // The in-progress status must appear as soon as the button is clicked, before any answer.
        QVERIFY2(form.screenshotStatus().contains(QStringLiteral("正在")), qPrintable(form.screenshotStatus()));
        QTRY_VERIFY_WITH_TIMEOUT(m_phone->faultStruck(), 20000);
        QVERIFY(failed.wait(30000));
        QTRY_VERIFY(form.screenshotStatus().contains(QStringLiteral("刷新失败")));
        // After the failure the previous picture stays on show.
        QCOMPARE(form.lastScreenshot(), old);

        // The next refresh that works clears the failure.
        m_phone->config({{"fault", QJsonObject()}});
        // The failed read's thread must finish before the next click can start a fresh grab.
        QTRY_VERIFY_WITH_TIMEOUT(form.screenshotThread().isFinished(), 10000);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        QVERIFY(shot.wait(30000));
        QTRY_VERIFY(form.screenshotStatus().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(form.screenshotThread().isFinished(), 10000);
    }

    // The two figures of a storage row are captioned: total, then free.
    void storageFiguresAreCaptioned()
    {
        PhoneConnectedForm form;
        auto *total = form.findChild<QLabel *>(QStringLiteral("systemTotalLabel"));
        auto *available = form.findChild<QLabel *>(QStringLiteral("systemAvailableLabel"));
        QVERIFY(total && available);
        // The grid is the first layout inside the form's second layout item. When that item is not
        // a layout the result is null and the check below fails.
        auto *grid = qobject_cast<QGridLayout *>(form.layout()->itemAt(1)->layout()
                                                     ? form.layout()->itemAt(1)->layout()->itemAt(0)->layout()
                                                     : nullptr);
        QVERIFY(grid);
        // Scans the rows above the figure in its column from the top and returns the first label's
        // text. It returns an empty string when none is found.
        auto captionAbove = [grid](QLabel *figure) {
            int row = 0, column = 0, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(figure), &row, &column, &rs, &cs);
            for (int r = 0; r < row; ++r) {
                if (QLayoutItem *item = grid->itemAtPosition(r, column)) {
                    if (auto *label = qobject_cast<QLabel *>(item->widget()))
                        return label->text();
                }
            }
            return QString();
        };
        // The total's caption is total capacity and the free figure's caption is available.
        QCOMPARE(captionAbove(total), QStringLiteral("总容量"));
        QCOMPARE(captionAbove(available), QStringLiteral("可用"));
    }
};

LUMBRA_TEST_MAIN(TestPhoneFeedback)
#include "tst_phonefeedback.moc"
