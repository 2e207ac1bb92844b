// The settings dialog: options reach the settings store, folders are checked
// before they are taken, and the version page is filled from the market.
#include "support/testmain.h"

#include "app/downloadsettings.h"
#include "app/settings.h"
#include "platform/globalshortcut.h"
#include "support/logrecorder.h"
#include "prefs/foldercheck.h"
#include "prefs/releasehistory.h"
#include "prefs/settingsdlg.h"
#include "support/marketsim.h"
#include "support/testpeers.h"
#include "support/textfile.h"
#include "widgets/messagedlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <ctime>
#include <functional>
#include <memory>

using lumbra::test::readText;
using lumbra::test::writeText;

namespace {
// Looks up a descendant by object name; on a miss it warns with the name and returns null, so the
// log names the child before the caller dereferences it.
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Answers the next modal message window with OK and keeps its text.
class MessageCatcher : public QObject
{
public:
    // Text of each message window answered, in the order they appeared.
    QStringList texts;
    // Optional hook called with the window while it is still shown, before OK is clicked, such as
    // to read its geometry.
    std::function<void(QWidget *)> onShown;
    // Must be called before the call that opens the modal window: that call blocks in the window's
    // own event loop, where this timer still fires.
    void arm()
    {
        QTimer::singleShot(50, this, [this] { poll(); });
    }

private:
    // Answers only the first visible MessageDlg it finds and then stops; with none found it polls
    // again every 50 ms for as long as the catcher lives.
    void poll()
    {
        for (QWidget *tl : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<MessageDlg *>(tl); d && d->isVisible()) {
                texts << d->message();
                if (onShown)
                    onShown(d);
                d->okPushButton()->click();
                return;
            }
        }
        QTimer::singleShot(50, this, [this] { poll(); });
    }
};

// One entry of the version history in the field names that the market simulation serves.
QJsonObject release(const QString &name, qint64 date, const QString &description)
{
    return {{QStringLiteral("version_name"), name}, {QStringLiteral("release_date"), date},
            {QStringLiteral("description"), description}};
}
} // namespace

class TestSettingsDlg : public QObject
{
    Q_OBJECT
private slots:
    // Only the market peer is started; the test fails with the peers' own error text if it cannot
    // start.
    void initTestCase()
    {
        QVERIFY2(m_peers.start(TestPeers::Options::marketOnly()), qPrintable(m_peers.error()));
        m_market = m_peers.market();
    }
    void cleanupTestCase() { m_peers.stop(); }
    // Resets the market before each case so that earlier configure calls and logged requests do
    // not carry over.
    void init() { QVERIFY(m_market->reset()); }

    // First, while no save of an earlier case is still due.
    void closeBehaviourWaitsForTheNextSave()
    {
        // Writing minExit as true first makes the store hold true before the dialog opens.
        Settings *s = Settings::instance();
        s->minExit = true;
        s->saveChangeDo();
        SettingsDlg dlg;
        QVERIFY(child<QRadioButton>(&dlg, "minNoExit")->isChecked());
        QSignalSpy scheduled(s, &Settings::saveScheduled);
        // Clicking the radio named minExit sets the field to false.
        child<QRadioButton>(&dlg, "minExit")->click();
        QCOMPARE(s->minExit, false);
        // No save of its own, neither now nor scheduled: the store keeps the old value...
        QCOMPARE(scheduled.count(), 0);
        QCOMPARE(QSettings().value(QStringLiteral("minExit")).toBool(), true);
        // ...until any other option is saved.
        child<QCheckBox>(&dlg, "ShowTop")->click();
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("minExit")).toBool(), false, 5000);
        child<QCheckBox>(&dlg, "ShowTop")->click();
    }

    void reminderChoiceIsStoredAndShownAgain_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("updateCheck");
        QTest::addColumn<bool>("daily");
        QTest::newRow("daily") << "updateTipDay" << true << true;
        QTest::newRow("weekly") << "updateTipWeek" << true << false;
        QTest::newRow("never") << "updateTipNot" << false << false;
    }
    void reminderChoiceIsStoredAndShownAgain()
    {
        QFETCH(QString, radio);
        QFETCH(bool, updateCheck);
        QFETCH(bool, daily);
        Settings *s = Settings::instance();
        // Start from the opposite choice so that every field has to move.
        s->update_check = !updateCheck;
        s->updateTipDay = !daily;
        {
            SettingsDlg dlg;
            auto *button = dlg.findChild<QRadioButton *>(radio);
            QVERIFY(button);
            button->click();
            QCOMPARE(s->update_check, updateCheck);
            QCOMPARE(s->updateTipDay, daily);
            // The store has it a second later.
            QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("update_check")).toBool(), updateCheck, 5000);
        }
        // A new dialog reads the stored choice back, so exactly the clicked radio is checked.
        SettingsDlg again;
        QVERIFY(again.findChild<QRadioButton *>(radio)->isChecked());
        for (const char *other : {"updateTipDay", "updateTipWeek", "updateTipNot"}) {
            if (radio != QLatin1String(other))
                QVERIFY2(!again.findChild<QRadioButton *>(QLatin1String(other))->isChecked(), other);
        }
    }

    void optionBoxesReachTheSettings_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("ShowTop") << "ShowTop";
        QTest::newRow("recommend") << "recommend";
        QTest::newRow("UnInstallOver") << "UnInstallOver";
    }
    void optionBoxesReachTheSettings()
    {
        QFETCH(QString, box);
        SettingsDlg dlg;
        auto *check = dlg.findChild<QCheckBox *>(box);
        QVERIFY(check);
        // Maps the box's object name to its settings key; only ShowTop and UnInstallOver differ
        // from their keys.
        const QByteArray key = box == QLatin1String("ShowTop")         ? "showTop"
                               : box == QLatin1String("UnInstallOver") ? "unInstallOver"
                                                                       : "recommend";
        // Clicking twice and waiting for the store each time leaves the option as the case found
        // it.
        const bool before = check->isChecked();
        check->click();
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QLatin1String(key)).toBool(), !before, 5000);
        check->click();
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QLatin1String(key)).toBool(), before, 5000);
    }

    void unwritableFolderIsRefused_data()
    {
        QTest::addColumn<QString>("folder");
        // Root may write anywhere on disk; these cannot take a file for anyone.
        QTest::newRow("kernel folder") << "/proc/1";
        QTest::newRow("missing folder") << "/nonexistent/lumbra-shots";
    }
    void unwritableFolderIsRefused()
    {
        QFETCH(QString, folder);
        SettingsDlg dlg;
        const QString before = DownloadSettings::instance()->imagePath;
        const QString shown = child<QLineEdit>(&dlg, "ImageSavePath")->text();
        // Armed before setImageFolder, which opens the modal refusal notice and returns only after
        // it is answered.
        MessageCatcher catcher;
        catcher.arm();
        QVERIFY(!dlg.setImageFolder(folder));
        QCOMPARE(catcher.texts, QStringList{QStringLiteral("此文件夹不能存放文件，没有相关权限")});
        // A refused folder changes nothing: not the settings object, not the store, not the field.
        QCOMPARE(DownloadSettings::instance()->imagePath, before);
        QCOMPARE(QSettings().value(QStringLiteral("imagePath")).toString(), before);
        QCOMPARE(child<QLineEdit>(&dlg, "ImageSavePath")->text(), shown);
    }

    void writableFolderIsTakenAndReadmeSurvives()
    {
        QTemporaryDir dir;
        // A file already in the folder must survive the probe that tests whether the folder takes
        // files.
        writeText(dir.filePath(QStringLiteral("readme.txt")), QStringLiteral("my notes"));
        SettingsDlg dlg;
        const QString before = DownloadSettings::instance()->downloadPath;
        QVERIFY(dlg.setDownloadFolder(dir.path()));
        QCOMPARE(readText(dir.filePath(QStringLiteral("readme.txt"))), QStringLiteral("my notes"));
        // No probe is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("readme.txt")});
        QCOMPARE(DownloadSettings::instance()->downloadPath, dir.path());
        QCOMPARE(QSettings().value(QStringLiteral("download")).toString(), dir.path());
        // The field may show it shortened; its tool tip holds the whole path.
        QCOMPARE(child<QLineEdit>(&dlg, "DownloadPathEdit")->toolTip(), dir.path());
        // Puts the download folder back so later cases do not see the temporary one.
        DownloadSettings::instance()->setDownloadPath(before);
    }

    void folderCheck_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("usable");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("file, not folder") << "/etc/hostname" << false;
        QTest::newRow("tmp") << "/tmp" << true;
    }
    void folderCheck()
    {
        QFETCH(QString, folder);
        QFETCH(bool, usable);
        // checkedFolder returns an empty string for a folder that cannot be used and a non-empty
        // one otherwise.
        QCOMPARE(!checkedFolder(folder).isEmpty(), usable);
    }

    void historyFillsTheVersionPage()
    {
        // Noon local time, so the local date of this instant is the given day in any zone less
        // than twelve hours from UTC.
        const qint64 date = QDateTime(QDate(2014, 3, 9), QTime(12, 0)).toMSecsSinceEpoch();
        // Two releases, the second dated 0; the page has to list both, newest first.
        QVERIFY(m_market->configure({{QStringLiteral("client_history"),
                                      QJsonArray{release(QStringLiteral("1.0.11"), date, QStringLiteral("新功能\n第二行")),
                                                 release(QStringLiteral("1.0.10"), 0, QStringLiteral("旧版本"))}}}));
        SettingsDlg dlg;
        auto *browser = child<QTextBrowser>(&dlg, "textBrowser");
        // Waits for the older entry, listed second, so the whole history has arrived before the
        // checks.
        QTRY_VERIFY_WITH_TIMEOUT(browser->toHtml().contains(QStringLiteral("1.0.10")), 10000);
        const QString html = browser->toHtml();
        // One heading per release.
        QCOMPARE(html.count(QStringLiteral("<h2")), 2);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("版本号： 1.0.11")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("第二行")));
        // The date and version labels are taken from the first entry in the list.
        QCOMPARE(child<QLabel>(&dlg, "UpdateTime")->text(), QStringLiteral("2014-03-09"));
        QCOMPARE(child<QLabel>(&dlg, "UpdateVersion")->text(), QStringLiteral("1.0.11"));
        // Exactly one request reached the history path, carrying the client type header.
        const QJsonArray seen = m_market->requests(QStringLiteral("/webservice/rest/version/client/1010/history"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(MarketSim::header(seen.first().toObject(), QStringLiteral("x-client-type")), QStringLiteral("QMX_PC"));
    }

    void historyTextsStayPlain()
    {
        // Markup in both fields of an entry must be shown as text, never rendered.
        QVERIFY(m_market->configure({{QStringLiteral("client_history"),
                                      QJsonArray{release(QStringLiteral("<b>9</b>"), 0,
                                                         QStringLiteral("<img src=x><a href='http://evil'>x</a>"))}}}));
        SettingsDlg dlg;
        auto *browser = child<QTextBrowser>(&dlg, "textBrowser");
        QTRY_VERIFY_WITH_TIMEOUT(browser->toPlainText().contains(QStringLiteral("<img src=x>")), 10000);
        // The description's image tag reaches the plain text but is not an element of the page.
        QVERIFY(!browser->toHtml().contains(QStringLiteral("<img")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("<b>9</b>")));
        auto *version = child<QLabel>(&dlg, "UpdateVersion");
        QCOMPARE(version->text(), QStringLiteral("<b>9</b>"));
        QCOMPARE(version->textFormat(), Qt::PlainText);
    }

    void releaseDateZeroIsTheEpochInLocalTime()
    {
        // releaseDateText converts to local time; the first two checks hold in whatever zone the
        // test runs.
        QCOMPARE(releaseDateText(0), QDateTime::fromSecsSinceEpoch(0).toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
        QVERIFY(releaseDateText(0) == QStringLiteral("1970-01-01") || releaseDateText(0) == QStringLiteral("1969-12-31"));
        // tzset makes the C library read TZ again; in a zone east of UTC the epoch falls on
        // 1970-01-01.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        QCOMPARE(releaseDateText(0), QStringLiteral("1970-01-01"));
        // Unsetting TZ and calling tzset again returns later cases to the machine's own zone.
        qunsetenv("TZ");
        tzset();
    }

    void brokenHistoryLeavesThePage_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("not json") << "<html>502</html>";
        QTest::newRow("a map, not a list") << "{\"version_name\": \"2\"}";
    }
    void brokenHistoryLeavesThePage()
    {
        QFETCH(QString, body);
        // Either body is served as the whole history answer.
        QVERIFY(m_market->configure({{QStringLiteral("client_history"), body}}));
        // Installed and cleared before the dialog, so only log lines of this dialog count.
        lumbra::test::LogRecorder::install();
        lumbra::test::LogRecorder::clear();
        SettingsDlg dlg;
        // The answer was read (the dialog logs it before it decides).
        QTRY_VERIFY_WITH_TIMEOUT(lumbra::test::LogRecorder::contains(QStringLiteral("SettingsDlg::getVersionInfo")), 10000);
        lumbra::test::LogRecorder::uninstall();
        // On a broken answer the date label keeps its initial text and the page stays empty.
        QCOMPARE(child<QLabel>(&dlg, "UpdateTime")->text(), QStringLiteral("2013.7.20"));
        QVERIFY(child<QTextBrowser>(&dlg, "textBrowser")->toPlainText().isEmpty());
    }

    void checkButtonSaysLatestVersion()
    {
        SettingsDlg dlg;
        dlg.show();
        auto *button = child<QPushButton>(&dlg, "updateButton");
        auto *progress = child<QWidget>(&dlg, "widgetProgress");
        MessageCatcher catcher;
        catcher.arm();
        button->click();
        // While the check runs the button is hidden and the progress shown; once the notice is
        // answered they swap back.
        QVERIFY(button->isHidden());
        QVERIFY(!progress->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(catcher.texts, QStringList{QStringLiteral("已经是最新版本")}, 10000);
        QVERIFY(!button->isHidden());
        QVERIFY(progress->isHidden());
        // One request reached the version path, carrying the vc header.
        const QJsonArray seen = m_market->requests(QStringLiteral("/webservice/rest/version/client/1000"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(MarketSim::header(seen.first().toObject(), QStringLiteral("vc")), QStringLiteral("1010"));
    }

    void pageButtonsSwitchAndRestyle()
    {
        SettingsDlg dlg;
        // The dialog opens on page 0; hotPage switches to page 2.
        QCOMPARE(dlg.currentPage(), 0);
        child<QPushButton>(&dlg, "hotPage")->click();
        QCOMPARE(dlg.currentPage(), 2);
        // The chosen page's button gets the highlight colour, and basePage falls back to the
        // transparent style.
        QVERIFY(child<QPushButton>(&dlg, "hotPage")->styleSheet().startsWith(QStringLiteral("background-color:#ECF3F9;")));
        QCOMPARE(child<QPushButton>(&dlg, "basePage")->styleSheet(),
                 QStringLiteral("background-color:rgba(0,0,0,0);font-weight:bold;color:#488EB0;"));
        QVERIFY(child<QWidget>(&dlg, "OneKey")->isHidden());
        QVERIFY(child<QWidget>(&dlg, "ShowUpdateNumber")->isHidden());
        QVERIFY(child<QWidget>(&dlg, "SuspendSupperd")->isHidden());
    }

    void hotKeyCaptureStoresTheKey()
    {
        SettingsDlg dlg;
        QSignalSpy changed(&dlg, &SettingsDlg::hotKeyChanged);
        QLineEdit *edit = dlg.findChild<QLineEdit *>(QStringLiteral("hotKeyEdit"));
        QVERIFY(edit);
        // A press and release of F7 in the dialog's hot-key field sets Settings::hotKey; the store
        // follows within five seconds.
        QTest::keyPress(edit, Qt::Key_F7);
        QTest::keyRelease(edit, Qt::Key_F7);
        QCOMPARE(Settings::instance()->hotKey, QStringLiteral("F7"));
        QVERIFY(changed.count() >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("hotKey")).toString(), QStringLiteral("F7"), 5000);
    }

    // The offscreen platform, like a Wayland session, lets no program take keys
    // system-wide: the window's own shortcut stands in and the page says so.
    void withoutSystemWideGrabTheWindowShortcutWorks()
    {
        lumbra::test::LogRecorder::install();
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The offscreen platform refuses the grab, so isRegistered is false and the log says only
        // the in-window shortcut works.
        GlobalShortcut shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+V")), &window);
        QVERIFY(!shortcut.isRegistered());
        QVERIFY(lumbra::test::LogRecorder::contains(QStringLiteral("only the in-window shortcut works")));
        QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
        // The same key combination sent to the window still triggers the shortcut exactly once.
        QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(activated.count(), 1);
        lumbra::test::LogRecorder::uninstall();

        SettingsDlg dlg;
        // The hot-key page shows a note naming the in-window limit.
        auto *note = child<QLabel>(&dlg, "labelHotKeyNote");
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().contains(QStringLiteral("仅在助手窗口")));
    }

    void closeButtonsCloseAndAnnounce()
    {
        SettingsDlg dlg;
        dlg.show();
        QSignalSpy closed(&dlg, &SettingsDlg::closed);
        // closeButton2 hides the dialog, emits closed once and leaves a result of 0.
        child<QPushButton>(&dlg, "closeButton2")->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
    }

    void captionIsTheDialogsName()
    {
        SettingsDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("设置"));
        QCOMPARE(child<QLabel>(&dlg, "titleLabel")->text(), QStringLiteral("设置"));
    }

    // A long folder keeps its start and its own name in sight; the whole path
    // is the tool tip.
    void longFolderIsCutInTheMiddle()
    {
        QTemporaryDir dir;
        // Three long levels plus a final name, so the full path cannot fit the field; mkpath
        // creates every level.
        const QString folder = dir.filePath(QStringLiteral("一个很长的文件夹名字/another-rather-long-folder-name/"
                                                         "and-yet-one-more-level-of-folders/游戏下载"));
        QVERIFY(QDir().mkpath(folder));
        const QString before = DownloadSettings::instance()->downloadPath;
        SettingsDlg dlg;
        dlg.show();
        QVERIFY(dlg.setDownloadFolder(folder));
        auto *field = child<QLineEdit>(&dlg, "DownloadPathEdit");
        const QString shown = field->text();
        // The shown text is cut in the middle by an ellipsis, keeps the first four characters and
        // the last folder name, and fits inside the field.
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith(folder.left(4)), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("游戏下载")), qPrintable(shown));
        QVERIFY(field->fontMetrics().horizontalAdvance(shown) < field->width());
        // The field's tool tip holds the full path.
        QCOMPARE(field->toolTip(), folder);
        DownloadSettings::instance()->setDownloadPath(before);
    }

    void folderNoticeSitsOverTheDialog_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("dialog on screen") << true;
        QTest::newRow("dialog being built") << false;
    }
    void folderNoticeSitsOverTheDialog()
    {
        QFETCH(bool, shown);
        const QString before = DownloadSettings::instance()->imagePath;
        QRect noticeGeometry;
        MessageCatcher catcher;
        // Records where the notice stood while it was visible, before the catcher clicks OK.
        catcher.onShown = [&noticeGeometry](QWidget *w) { noticeGeometry = w->frameGeometry(); };
        catcher.arm();
        std::unique_ptr<SettingsDlg> dlg;
        if (shown) {
            dlg = std::make_unique<SettingsDlg>();
            dlg->show();
            // Moved after showing, so the notice has to follow the dialog's current place.
            dlg->move(140, 90);
            QVERIFY(!dlg->setImageFolder(QStringLiteral("/proc/1")));
        } else {
            // A stored folder that can no longer take files, checked while the dialog is built.
            DownloadSettings::instance()->setImagePath(QStringLiteral("/proc/1"));
            dlg = std::make_unique<SettingsDlg>();
            DownloadSettings::instance()->setImagePath(before);
        }
        QCOMPARE(catcher.texts, QStringList{QStringLiteral("此文件夹不能存放文件，没有相关权限")});
        // A shown dialog is the parent the notice centres on; while the dialog is being built, the
        // notice centres on the primary screen's free area.
        const QRect over = shown ? dlg->frameGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint offset = noticeGeometry.center() - over.center();
        // Centres may differ by up to four pixels in x plus y.
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("notice at %1,%2, centre of %3,%4 %5x%6 expected")
                                .arg(noticeGeometry.x()).arg(noticeGeometry.y())
                                .arg(over.x()).arg(over.y()).arg(over.width()).arg(over.height())));
        DownloadSettings::instance()->setImagePath(before);
    }

private:
    // Owns the peer processes from initTestCase to cleanupTestCase.
    TestPeers m_peers;
    // Taken from m_peers; only valid while the peers run.
    MarketSim *m_market = nullptr;
};

LUMBRA_TEST_MAIN(TestSettingsDlg)
#include "tst_settingsdlg.moc"
