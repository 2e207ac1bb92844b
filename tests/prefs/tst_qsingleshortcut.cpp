// Recording a hotkey: which strokes make a combination, which are refused,
// and what reaches the settings.
#include "support/testmain.h"

#include "prefs/hotkeytext.h"
#include "prefs/qsingleshortcut.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {
// A key event of the given kind; key 0 stands for nothing.
struct Stroke
{
    // True sends the stroke through QTest::keyPress, false through QTest::keyRelease.
    bool press;
    // Qt key code, cast to Qt::Key when it is sent; key 0 is never sent by any row here.
    int key;
    // Modifier state sent with the event; a release may carry none, as the Ctrl release in
    // "releasing Ctrl alone restores" does.
    Qt::KeyboardModifiers modifiers;
};
} // namespace
// Lets QList<Stroke> be a QTest data column; the macro sits outside the anonymous namespace
// because it has to be used at global scope.
Q_DECLARE_METATYPE(QList<Stroke>)

namespace {
// The modifiers default to none, so down(Qt::Key_V) is a bare V press with no Ctrl or Shift held.
Stroke down(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { return {true, key, m}; }
Stroke up(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { return {false, key, m}; }
} // namespace

class TestQSingleShortcut : public QObject
{
    Q_OBJECT
private slots:
    // keyTable starts every row from a capture holding "Ctrl+Shift+V", so a row that expects that
    // text describes strokes that were refused or that restored it.
    void keyTable_data()
    {
        QTest::addColumn<QList<Stroke>>("strokes");
        QTest::addColumn<QString>("shown");      // the field at the end
        QTest::addColumn<QString>("accepted");   // current at the end
        QTest::addColumn<QStringList>("updates"); // updateKey texts
        QTest::addColumn<QStringList>("news");    // signalNewShortcut texts
        QTest::addColumn<QString>("tip");

        // Ctrl and Shift held together, used where a row sends a combination with both.
        const Qt::KeyboardModifiers cs = Qt::ControlModifier | Qt::ShiftModifier;
        // The modifiers grow as each key goes down, as a keyboard reports them: the Ctrl press
        // carries Control, and the Shift and S presses carry both.
        QTest::newRow("Ctrl+Shift+S")
            << QList<Stroke>{down(Qt::Key_Control, Qt::ControlModifier), down(Qt::Key_Shift, cs), down(Qt::Key_S, cs),
                             up(Qt::Key_S, cs)}
            << "Ctrl+Shift+S" << "Ctrl+Shift+S" << QStringList{"Ctrl+Shift+S"} << QStringList{"Ctrl+Shift+S"} << "";
        // With only the press sent, the field shows the partial "Ctrl+" while current() still
        // holds the starting combination and neither signal has fired.
        QTest::newRow("Ctrl alone shows Ctrl+ while held")
            << QList<Stroke>{down(Qt::Key_Control, Qt::ControlModifier)} << "Ctrl+" << "Ctrl+Shift+V" << QStringList{}
            << QStringList{} << "";
        QTest::newRow("releasing Ctrl alone restores")
            << QList<Stroke>{down(Qt::Key_Control, Qt::ControlModifier), up(Qt::Key_Control)} << "Ctrl+Shift+V"
            << "Ctrl+Shift+V" << QStringList{} << QStringList{} << "";
        // A refused stroke still emits updateKey with the old text, so listeners see the old
        // combination again, but never signalNewShortcut; the tip column gives the refusal text.
        QTest::newRow("single letter refused")
            << QList<Stroke>{down(Qt::Key_V), up(Qt::Key_V)} << "Ctrl+Shift+V" << "Ctrl+Shift+V"
            << QStringList{"Ctrl+Shift+V"} << QStringList{} << "不能定义单一字符";
        QTest::newRow("single digit refused")
            << QList<Stroke>{down(Qt::Key_7), up(Qt::Key_7)} << "Ctrl+Shift+V" << "Ctrl+Shift+V"
            << QStringList{"Ctrl+Shift+V"} << QStringList{} << "不能定义单一数字!";
        // Function keys are taken without any modifier, up to F35, and reported through both
        // signals.
        QTest::newRow("F5 alone")
            << QList<Stroke>{down(Qt::Key_F5), up(Qt::Key_F5)} << "F5" << "F5" << QStringList{"F5"}
            << QStringList{"F5"} << "";
        QTest::newRow("F35 alone")
            << QList<Stroke>{down(Qt::Key_F35), up(Qt::Key_F35)} << "F35" << "F35" << QStringList{"F35"}
            << QStringList{"F35"} << "";
        QTest::newRow("Alt+Del")
            << QList<Stroke>{down(Qt::Key_Delete, Qt::AltModifier), up(Qt::Key_Delete, Qt::AltModifier)} << "Alt+Del"
            << "Alt+Del" << QStringList{"Alt+Del"} << QStringList{"Alt+Del"} << "";
        // All three modifier flags arrive on one press, yet the text names them in the fixed order
        // Ctrl, Alt, Shift.
        QTest::newRow("modifier order Ctrl Alt Shift")
            << QList<Stroke>{down(Qt::Key_1, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier), up(Qt::Key_1)}
            << "Ctrl+Alt+Shift+1" << "Ctrl+Alt+Shift+1" << QStringList{"Ctrl+Alt+Shift+1"}
            << QStringList{"Ctrl+Alt+Shift+1"} << "";
        QTest::newRow("PageDown alone") << QList<Stroke>{down(Qt::Key_PageDown), up(Qt::Key_PageDown)} << "PageDown"
                                        << "PageDown" << QStringList{"PageDown"} << QStringList{"PageDown"} << "";
        // Backspace empties both the field and current() and emits updateKey with an empty string,
        // while signalNewShortcut stays silent.
        QTest::newRow("Backspace clears")
            << QList<Stroke>{down(Qt::Key_Backspace), up(Qt::Key_Backspace)} << "" << "" << QStringList{""}
            << QStringList{} << "";
        // Ctrl+Tab and a lone Meta key are refused with the same tip and leave the starting
        // combination in place.
        QTest::newRow("unsupported key")
            << QList<Stroke>{down(Qt::Key_Tab, Qt::ControlModifier), up(Qt::Key_Tab, Qt::ControlModifier)}
            << "Ctrl+Shift+V" << "Ctrl+Shift+V" << QStringList{"Ctrl+Shift+V"} << QStringList{} << "不支持的热键!";
        QTest::newRow("Windows key unsupported")
            << QList<Stroke>{down(Qt::Key_Meta, Qt::MetaModifier), up(Qt::Key_Meta)} << "Ctrl+Shift+V"
            << "Ctrl+Shift+V" << QStringList{"Ctrl+Shift+V"} << QStringList{} << "不支持的热键!";
        // Entering the combination already held emits updateKey but no signalNewShortcut, since
        // nothing changed.
        QTest::newRow("same combination again is no news")
            << QList<Stroke>{down(Qt::Key_V, cs), up(Qt::Key_V, cs)} << "Ctrl+Shift+V" << "Ctrl+Shift+V"
            << QStringList{"Ctrl+Shift+V"} << QStringList{} << "";
    }
    void keyTable()
    {
        QFETCH(QList<Stroke>, strokes);
        QFETCH(QString, shown);
        QFETCH(QString, accepted);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, news);
        QFETCH(QString, tip);

        QWidget host;
        // The starting combination is given here; every row of keyTable_data depends on it being
        // "Ctrl+Shift+V".
        QSingleShortcut capture(&host, QStringLiteral("Ctrl+Shift+V"));
        host.show();
        QSignalSpy updated(&capture, &QSingleShortcut::updateKey);
        QSignalSpy fresh(&capture, &QSingleShortcut::signalNewShortcut);
        // Clears any tool tip left by an earlier row, so the tip comparison below sees only this
        // row's text.
        QToolTip::hideText();
        QLineEdit *edit = capture.lineEdit();
        // Precondition: the field shows the starting combination before any stroke is sent.
        QCOMPARE(edit->text(), QStringLiteral("Ctrl+Shift+V"));
        // Strokes go straight to the line edit in table order; the order matters, since a release
        // ends a combination.
        for (const Stroke &s : strokes) {
            if (s.press)
                QTest::keyPress(edit, Qt::Key(s.key), s.modifiers);
            else
                QTest::keyRelease(edit, Qt::Key(s.key), s.modifiers);
        }
        QCOMPARE(edit->text(), shown);
        QCOMPARE(capture.current(), accepted);
        QStringList updateTexts;
        // Each spy entry holds one emission's arguments; the first argument is the combination
        // text.
        for (const QList<QVariant> &args : updated)
            updateTexts << args.first().toString();
        QStringList newTexts;
        for (const QList<QVariant> &args : fresh)
            newTexts << args.first().toString();
        QCOMPARE(updateTexts, updates);
        QCOMPARE(newTexts, news);
        // An empty tip column means the tip is left unchecked, not that no tip may be shown.
        if (!tip.isEmpty())
            QCOMPARE(QToolTip::text(), tip);
    }

    void typedLettersNeverReachTheField()
    {
        QWidget host;
        QSingleShortcut capture(&host, QStringLiteral("F2"));
        // Plain letters are refused one by one, so none of "abc" reaches the field and it keeps
        // "F2".
        QTest::keyClicks(capture.lineEdit(), QStringLiteral("abc"));
        QCOMPARE(capture.lineEdit()->text(), QStringLiteral("F2"));
    }

    // Texts that the capture can produce must turn back into a usable key sequence.
    void acceptedTextIsAKeySequence_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *t : {"Ctrl+Shift+V", "F35", "Alt+Ins", "Ctrl+Alt+Shift+PageUp", "PageDown", "Esc", "Ctrl+9",
                              "Shift+Del", "Ctrl+Home", "Alt+Left"})
            QTest::newRow(t) << QString::fromLatin1(t);
    }
    void acceptedTextIsAKeySequence()
    {
        QFETCH(QString, text);
        // A usable text gives exactly one combination whose key Qt recognises.
        const QKeySequence sequence = hotKeySequence(text);
        QCOMPARE(sequence.count(), 1);
        QVERIFY(sequence[0].key() != Qt::Key_unknown);
    }
};

LUMBRA_TEST_MAIN(TestQSingleShortcut)
#include "tst_qsingleshortcut.moc"
