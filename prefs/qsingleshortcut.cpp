/*
 * Captures a hotkey in a QLineEdit through an event filter. Each key press rebuilds m_pending from
 * the modifiers and the key and shows it. Each release of a non-modifier key commits m_pending
 * into m_current and signals it. m_current is the last accepted combination, put back when a press
 * is refused or when only modifiers were held. Backspace clears both, and the release then reports
 * an empty hotkey.
 */
#include "prefs/qsingleshortcut.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
bool isModifierKey(int key)
{
    // Only these three count as modifiers; any other key, Meta among them, falls through to the
    // unsupported branch of keyPressed.
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt;
}

// The names of the keys that may stand alone or follow modifiers.
QString namedKey(int key)
{
    switch (key) {
    case Qt::Key_Escape: return QStringLiteral("Esc");
    case Qt::Key_Home: return QStringLiteral("Home");
    case Qt::Key_End: return QStringLiteral("End");
    case Qt::Key_Insert: return QStringLiteral("Ins");
    case Qt::Key_Delete: return QStringLiteral("Del");
    case Qt::Key_PageUp: return QStringLiteral("PageUp");
    case Qt::Key_PageDown: return QStringLiteral("PageDown");
    case Qt::Key_Left: return QStringLiteral("Left");
    case Qt::Key_Right: return QStringLiteral("Right");
    case Qt::Key_Up: return QStringLiteral("Up");
    case Qt::Key_Down: return QStringLiteral("Down");
    default: return QString();
    }
}
} // namespace

QSingleShortcut::QSingleShortcut(QWidget *host, const QString &text)
    : QWidget(host)
    , m_current(text)
    , m_pending(text)
{
    // Only the line edit is seen; this object lives beside it to keep the state.
    hide();
    // The edit is a child of host, not of this hidden widget, so it stays visible; this object
    // only filters its events.
    m_edit = new QLineEdit(host);
    m_edit->setObjectName(QStringLiteral("hotKeyEdit"));
    m_edit->setText(text);
    // A layout is made only when host has none, so the edit fills an otherwise empty host.
    if (!host->layout()) {
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host->layout()->addWidget(m_edit);
    m_edit->installEventFilter(this);
}

bool QSingleShortcut::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        keyPressed(static_cast<QKeyEvent *>(event));
        // Returning true swallows the key, so the edit's own typing never changes its text; only
        // the setText calls here do.
        return true;
    }
    if (watched == m_edit && event->type() == QEvent::KeyRelease) {
        keyReleased(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QSingleShortcut::showTip(const QString &text)
{
    QToolTip::showText(m_edit->mapToGlobal(QPoint(0, m_edit->height())), text, m_edit);
}

void QSingleShortcut::keyPressed(QKeyEvent *event)
{
    const int key = event->key();
    // m_pending is rebuilt from nothing on every press, so a press never adds to an earlier one.
    m_pending.clear();
    qDebug().noquote() << QStringLiteral("hotkey key 0x%1").arg(key, 0, 16) << QStringLiteral("\"%1\"").arg(event->text());

    Qt::KeyboardModifiers mods = event->modifiers();
    // Some systems report a modifier key's own press without its modifier.
    if (key == Qt::Key_Control)
        mods |= Qt::ControlModifier;
    else if (key == Qt::Key_Alt)
        mods |= Qt::AltModifier;
    else if (key == Qt::Key_Shift)
        mods |= Qt::ShiftModifier;
    // The order is always Ctrl, Alt, Shift, however the keys were pressed: holding Shift, then
    // Ctrl, then pressing V gives "Ctrl+Shift+V".
    if (mods & Qt::ControlModifier)
        m_pending += QStringLiteral("Ctrl+");
    if (mods & Qt::AltModifier)
        m_pending += QStringLiteral("Alt+");
    if (mods & Qt::ShiftModifier)
        m_pending += QStringLiteral("Shift+");
    // At this point m_pending holds only modifier text, so being non-empty means at least one
    // modifier is held.
    const bool anyModifier = !m_pending.isEmpty();

    if (isModifierKey(key)) {
        m_edit->setText(m_pending);
    } else if (const QString name = namedKey(key); !name.isEmpty()) {
        m_pending += name;
        m_edit->setText(m_pending);
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // Function key codes are consecutive: Key_F5 minus Key_F1 plus one gives "F5".
        m_pending += QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
        m_edit->setText(m_pending);
    } else if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        if (anyModifier) {
            // Letter and digit key codes equal their uppercase ASCII characters, so QChar(key)
            // gives "A" or "7".
            m_pending += QChar(key);
            m_edit->setText(m_pending);
        } else {
            // A bare letter or digit is refused with a tip, and the last accepted combination
            // comes back into the field.
            showTip(key >= Qt::Key_A ? QStringLiteral("不能定义单一字符") : QStringLiteral("不能定义单一数字!"));
            m_pending = m_current;
            m_edit->setText(m_pending);
        }
    } else if (key == Qt::Key_Backspace) {
        // Both texts are cleared here, so on release they are equal and only updateKey with an
        // empty text is sent.
        m_pending.clear();
        m_current.clear();
        m_edit->setText(QString());
    } else {
        m_pending = m_current;
        // Keys with no branch above, such as Space or Tab, are refused and the accepted
        // combination is restored.
        showTip(QStringLiteral("不支持的热键!"));
        m_edit->setText(m_current);
    }
}

void QSingleShortcut::keyReleased(QKeyEvent *event)
{
    if (isModifierKey(event->key())) {
        // Modifiers alone are never a combination.
        m_edit->setText(m_current);
        return;
    }
    // After a refused press m_pending was set back to m_current, so nothing new is signalled and
    // updateKey repeats the current combination.
    if (m_current != m_pending) {
        if (m_pending.isEmpty()) {
            m_current.clear();
            emit updateKey(QString());
        } else {
            emit signalNewShortcut(m_pending);
            // m_current takes the edit's text, which at this point shows m_pending.
            m_current = m_edit->text();
        }
    }
    emit updateKey(m_current);
}
