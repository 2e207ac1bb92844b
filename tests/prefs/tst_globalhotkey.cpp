// The system-wide hotkey under a real X server: the grab fires with NumLock
// on and off, a combination held by another program is refused with the log
// line, and in the running window the key saves a screenshot of the phone.
#include "support/testmain.h"

#include "app/downloadsettings.h"
#include "app/settings.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "platform/globalshortcut.h"
#include "prefs/settingsdlg.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/simphone.h"
#include "support/testpeers.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "window/prefswiring.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using lumbra::test::LogRecorder;

namespace {
// True only when xdotool ran and exited with 0; a missing tool or a crash gives another code.
bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The X connection Qt itself uses, so queries see the same server the program grabs keys on.
xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Reads the modifier mask of a pointer query on the root window, where Mod2 is taken as NumLock. A
// failed query counts as off. The reply is malloc'd by xcb, so it is freed here.
bool numLockOn()
{
    xcb_connection_t *c = connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const bool on = reply && (reply->mask & XCB_MOD_MASK_2);
    free(reply);
    return on;
}

// Num_Lock toggles, so it is pressed only when the state differs. The function then waits up to 5
// s for the server to report the wanted state.
bool setNumLock(bool on)
{
    if (numLockOn() != on)
        xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    return QTest::qWaitFor([on] { return numLockOn() == on; }, 5000);
}
} // namespace

class TestGlobalHotkey : public QObject
{
    Q_OBJECT
private slots:
    // Without xcb the whole case is skipped; none of the X calls below would work.
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
        LogRecorder::install();
    }
    // Leaves NumLock off for whatever runs next, then ends the connection and the peers that the
    // screenshot tests started.
    void cleanupTestCase()
    {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            setNumLock(false);
        Phone::instance().stopConnect();
        m_peers.stop();
    }

    void grabFires_data()
    {
        QTest::addColumn<bool>("numLock");
        QTest::newRow("NumLock off") << false;
        QTest::newRow("NumLock on") << true;
    }
    void grabFires()
    {
        QFETCH(bool, numLock);
        QVERIFY2(setNumLock(numLock), "NumLock cannot be switched on this X server");
        // Registers the grab when constructed; isRegistered tells whether the X server granted it.
        GlobalShortcut shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F8")));
        QVERIFY(GlobalShortcut::systemWideAvailable());
        QVERIFY(shortcut.isRegistered());
        QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F8")}));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.count(), 1);
        // Another combination of the same key is not ours. The X server hands
        // keys over in order: once ours that came after it fired, it is decided.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F8")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F8")}));
        QTRY_VERIFY_WITH_TIMEOUT(activated.count() >= 2, 10000);
        // Exactly 2 shows that ctrl+F8 did not fire the Ctrl+Shift+F8 grab.
        QCOMPARE(activated.count(), 2);
    }

    void releasedWhenDeleted()
    {
        {
            // Destroying the first registration must release its grab; otherwise the second
            // registration below would be refused.
            GlobalShortcut first(QKeySequence(QStringLiteral("Alt+F7")));
            QVERIFY(first.isRegistered());
        }
        // A second program (here: a second registration) can take it again.
        GlobalShortcut again(QKeySequence(QStringLiteral("Alt+F7")));
        QVERIFY(again.isRegistered());
    }

    void combinationHeldElsewhereIsRefused()
    {
        // Another X client holds Ctrl+Alt+F9.
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        QVERIFY(other && !xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
        // Translates the F9 keysym into keycodes on the other connection; the first code is
        // grabbed.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, GlobalShortcut::x11KeySym(Qt::Key_F9));
        QVERIFY(codes && codes[0] != XCB_NO_SYMBOL);
        const xcb_keycode_t code = codes[0];
        free(codes);
        xcb_key_symbols_free(symbols);
        // xcb_request_check returns null on success, so this proves the other client now holds
        // Ctrl+Alt+F9.
        QVERIFY(!xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                                code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));

        LogRecorder::clear();
        GlobalShortcut refused(QKeySequence(QStringLiteral("Ctrl+Alt+F9")));
        QVERIFY(!refused.isRegistered());
        QVERIFY(LogRecorder::contains(QStringLiteral("QxtGlobalShortcut failed to register:")));
        // Closing that connection releases its grab.
        xcb_disconnect(other);

        // With the holder gone the combination is free again.
        GlobalShortcut taken(QKeySequence(QStringLiteral("Ctrl+Alt+F9")));
        QVERIFY(taken.isRegistered());
    }

    void hotkeySavesPhoneScreenshot_data()
    {
        QTest::addColumn<bool>("numLock");
        QTest::newRow("NumLock off") << false;
        QTest::newRow("NumLock on") << true;
    }
    void hotkeySavesPhoneScreenshot()
    {
        QFETCH(bool, numLock);
        // The first row builds the peers, phone and window, and the second row and the dialog test
        // reuse them.
        if (!m_window) {
            QVERIFY2(m_peers.start(TestPeers::Options::withMarket()), qPrintable(m_peers.error()));
            m_market = m_peers.market();
            m_phone = m_peers.addPhone();
            QVERIFY2(m_phone, qPrintable(m_peers.error()));
            QVERIFY(m_shots.isValid());
            // Screenshots go to the temporary folder, whose png count the test watches.
            DownloadSettings::instance()->setImagePath(m_shots.path());
            Settings *s = Settings::instance();
            s->recommend = false;
            s->update_check = false;
            // The hotkey is set before the window is built, so the window registers it as it
            // applies the options.
            s->hotKey = QStringLiteral("Ctrl+Shift+V");
            MainWindowHooks::instance().quitApplication = [](int) {};
            installPreferenceHooks();
            m_window = std::make_unique<MainWindow>();
            QTRY_VERIFY_WITH_TIMEOUT(Phone::instance().isConnected(), 30000);
            // The options are applied a second after start, the hotkey with them.
            QTRY_VERIFY_WITH_TIMEOUT(m_window->hotKeyShortcut(), 10000);
            auto *shortcut = qobject_cast<GlobalShortcut *>(m_window->hotKeyShortcut());
            QVERIFY(shortcut);
            QVERIFY(shortcut->isRegistered());
        }
        QVERIFY(setNumLock(numLock));
        const int before = QDir(m_shots.path()).entryList({QStringLiteral("*.png")}, QDir::Files).size();
        // The window need not have the focus: the key is taken system-wide.
        m_window->showMinimized();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+v")}));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(m_shots.path()).entryList({QStringLiteral("*.png")}, QDir::Files).size(),
                                  before + 1, 20000);
        // Sorted by time, newest first, so the first file is the one just saved.
        const QStringList files = QDir(m_shots.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Time);
        const QImage saved(QDir(m_shots.path()).filePath(files.first()));
        QVERIFY(!saved.isNull());
        // The saved file must hold the same pixels as the form's last screenshot, once both are in
        // the same format.
        QCOMPARE(saved, m_window->connectedForm()->lastScreenshot().convertToFormat(saved.format()));
    }

    // Runs after the cases above, in their window.
    void keyRecordedInTheSettingsDialogIsTakenAtOnce()
    {
        // Relies on hotkeySavesPhoneScreenshot having built the window.
        QVERIFY(m_window);
        auto *dlg = qobject_cast<SettingsDlg *>(m_window->settingsDialog());
        QVERIFY2(dlg, "the settings dialog is built with the window");
        // Its release history was asked for at start-up, before anyone opened it.
        QCOMPARE(m_market->requests(QStringLiteral("/webservice/rest/version/client/1010/history")).size(), 1);
        m_window->showNormal();
        m_window->settings();
        QVERIFY(dlg->isVisible());

        QLineEdit *edit = dlg->findChild<QLineEdit *>(QStringLiteral("hotKeyEdit"));
        QVERIFY(edit);
        // Pressing F6 in the edit must store it and re-register the grab at once, without closing
        // the dialog.
        QTest::keyPress(edit, Qt::Key_F6);
        QTest::keyRelease(edit, Qt::Key_F6);
        QCOMPARE(Settings::instance()->hotKey, QStringLiteral("F6"));
        auto *shortcut = qobject_cast<GlobalShortcut *>(m_window->hotKeyShortcut());
        QVERIFY(shortcut && shortcut->isRegistered());
        QCOMPARE(shortcut->sequence(), QKeySequence(Qt::Key_F6));

        const int before = QDir(m_shots.path()).entryList({QStringLiteral("*.png")}, QDir::Files).size();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F6")}));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(m_shots.path()).entryList({QStringLiteral("*.png")}, QDir::Files).size(),
                                  before + 1, 20000);
        dlg->closeDlg();
        QVERIFY(!dlg->isVisible());
    }

private:
    // These members outlive single test functions, so the window and phone are shared by the later
    // cases.
    TestPeers m_peers;
    MarketSim *m_market = nullptr;
    SimPhone *m_phone = nullptr;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_shots;
};

LUMBRA_TEST_MAIN(TestGlobalHotkey)
#include "tst_globalhotkey.moc"
