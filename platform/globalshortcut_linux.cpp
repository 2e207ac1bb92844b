/*
 * Makes one key combination work system-wide under X11 by grabbing its keycodes on the root window
 * and watching raw XCB key presses through a native event filter; in other sessions it only adds
 * an application-wide QShortcut on the parent widget. The constructor turns the sequence's first
 * combination into an X modifier mask and a keysym, finds every keycode for that keysym, and grabs
 * each one under every lock state. Private is installed as the filter only when all grabs succeed.
 * The destructor removes the filter and releases the same grabs, using the connection, root,
 * keycodes and mask that Private kept.
 */
#include "platform/globalshortcut.h"

#include <QAbstractNativeEventFilter>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

namespace {
// Lock and NumLock (Mod2) change the state of every key event: the grab must
// cover each of their combinations or the key is dead while one is on.
constexpr quint16 lockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// A press's state loses its lock bits and keeps only Shift, Control, Mod1 and Mod4, so other
// modifier or button bits never block a match.
constexpr quint16 ignoredMasks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
constexpr quint16 relevantMasks =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Null without an application or on a platform without X11, which is what systemWideAvailable
// tests.
xcb_connection_t *x11Connection()
{
    if (!qGuiApp)
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Alt maps to Mod1 and Meta to Mod4; any other Qt modifier is dropped.
quint16 x11Modifiers(Qt::KeyboardModifiers mods)
{
    quint16 mask = 0;
    if (mods & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (mods & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (mods & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (mods & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}
} // namespace

class GlobalShortcut::Private : public QAbstractNativeEventFilter
{
public:
    explicit Private(GlobalShortcut *owner) : q(owner) {}

    // Returning true stops Qt from handling the press further. Example: Ctrl+Alt with NumLock on
    // has Control, Mod1 and Mod2 set; Mod2 is removed, leaving Control and Mod1, which matches the
    // registered mask.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit marks events sent by another client, so it is masked off and those presses
        // count too.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
            return false;
        auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
        if ((press->state & ~ignoredMasks & relevantMasks) != modifiers)
            return false;
        for (xcb_keycode_t code : keycodes) {
            if (press->detail == code) {
                emit q->activated();
                return true;
            }
        }
        return false;
    }

    GlobalShortcut *q;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    std::vector<xcb_keycode_t> keycodes;
    quint16 modifiers = 0;
    bool filtering = false;
    QPointer<QShortcut> fallback;
};

// Letters give their lowercase character, and digit keys already share their character codes, so
// they are returned unchanged. F1 to F35 get consecutive keysyms. Any other key gives 0, which
// makes the constructor skip the keycode lookup.
quint32 GlobalShortcut::x11KeySym(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return quint32('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return quint32(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + quint32(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_Space: return 0x20;
    default: return 0;
    }
}

bool GlobalShortcut::systemWideAvailable()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11Connection();
}

GlobalShortcut::GlobalShortcut(const QKeySequence &sequence, QObject *parent)
    : QObject(parent)
    , d(new Private(this))
    , m_sequence(sequence)
{
    if (sequence.isEmpty()) {
        qWarning().noquote() << "QxtGlobalShortcut failed to register: empty key sequence";
        return;
    }
    // Only the first combination is used; later ones in a multi-key sequence are ignored.
    const QKeyCombination combination = sequence[0];
    if (!systemWideAvailable()) {
        qWarning().noquote() << QStringLiteral("global hotkey %1 not registered: the %2 session lets no program take "
                                               "keys system-wide; only the in-window shortcut works")
                                    .arg(sequence.toString(QKeySequence::PortableText),
                                         QGuiApplication::platformName());
        // The fallback needs a widget parent; ApplicationShortcut lets it fire in any window of
        // the program.
        if (auto *window = qobject_cast<QWidget *>(parent)) {
            d->fallback = new QShortcut(sequence, window);
            d->fallback->setContext(Qt::ApplicationShortcut);
            connect(d->fallback, &QShortcut::activated, this, &GlobalShortcut::activated);
        }
        return;
    }

    d->connection = x11Connection();
    // Grabs go on the root window of the setup's first screen.
    d->root = xcb_setup_roots_iterator(xcb_get_setup(d->connection)).data->root;
    d->modifiers = x11Modifiers(combination.keyboardModifiers());
    const quint32 keysym = x11KeySym(combination.key());
    xcb_key_symbols_t *symbols = keysym ? xcb_key_symbols_alloc(d->connection) : nullptr;
    if (symbols) {
        if (xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
            // One keysym can sit on several keycodes; the list ends at XCB_NO_SYMBOL and is the
            // caller's to free.
            for (xcb_keycode_t *c = codes; *c != XCB_NO_SYMBOL; ++c)
                d->keycodes.push_back(*c);
            free(codes);
        }
        xcb_key_symbols_free(symbols);
    }
    // Returns with m_registered false and no in-window shortcut.
    if (d->keycodes.empty()) {
        qWarning().noquote() << "QxtGlobalShortcut failed to register:"
                             << sequence.toString(QKeySequence::PortableText) << "(no such key on this keyboard)";
        return;
    }

    // Every request is sent before any is checked, e.g. 2 keycodes times 4 lock states gives 8
    // grabs; checking stops at the first error.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : d->keycodes) {
        for (quint16 lock : lockMasks)
            cookies.push_back(xcb_grab_key_checked(d->connection, 1, d->root, d->modifiers | lock, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (const xcb_void_cookie_t &cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(d->connection, cookie)) {
            refused = true;
            qWarning().noquote() << "QxtGlobalShortcut failed to register:"
                                 << sequence.toString(QKeySequence::PortableText)
                                 << QStringLiteral("(X error %1%2)")
                                        .arg(error->error_code)
                                        .arg(error->error_code == 10 ? QStringLiteral(", held by another program")
                                                                     : QString());
            free(error);
            break;
        }
    }
    // Each combination is released, whether or not its own grab went through.
    if (refused) {
        // Whatever part was taken is given back: a half grab would steal the key
        // from its holder in some lock states.
        for (xcb_keycode_t code : d->keycodes) {
            for (quint16 lock : lockMasks)
                xcb_ungrab_key(d->connection, code, d->root, d->modifiers | lock);
        }
        xcb_flush(d->connection);
        d->keycodes.clear();
        return;
    }
    // The filter goes in only after every grab is held, and filtering records this for the
    // destructor.
    QCoreApplication::instance()->installNativeEventFilter(d);
    d->filtering = true;
    m_registered = true;
    qDebug().noquote() << "global hotkey registered:" << sequence.toString(QKeySequence::PortableText);
}

GlobalShortcut::~GlobalShortcut()
{
    // The instance check covers a shortcut destroyed after the application object is gone.
    if (d->filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(d);
    // Only a registered shortcut holds grabs; the refused path has already released its own.
    if (m_registered && d->connection) {
        for (xcb_keycode_t code : d->keycodes) {
            for (quint16 lock : lockMasks)
                xcb_ungrab_key(d->connection, code, d->root, d->modifiers | lock);
        }
        xcb_flush(d->connection);
    }
    // The QPointer is null if the window already deleted the shortcut, and deleting null does
    // nothing.
    delete d->fallback;
    delete d;
}
