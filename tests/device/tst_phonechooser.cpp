// The chooser in the connected-phone area: absent with one phone, every
// device with its state and help with more, and only the user's own pick
// reported.
#include "device/phonechooser.h"
#include "support/testmain.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

namespace {

// Updates the list from the device lines first and sets models afterwards, because setModel only
// accepts a serial that is already listed (tst_phonelist checks this with "Z").
PhoneList listOf(const QList<TrackedDevice> &devices, const QMap<QString, QString> &models = {})
{
    PhoneList list;
    list.update(devices);
    for (auto it = models.begin(); it != models.end(); ++it)
        list.setModel(it.key(), it.value());
    return list;
}

} // namespace

class TestPhoneChooser : public QObject
{
    Q_OBJECT

private slots:
    // Only the two-phone row expects the chooser shown; the single-phone rows differ only in
    // state, so visibility depends on how many phones there are, not on whether they are usable.
    void shownOnlyForMoreThanOneDevice_data()
    {
        QTest::addColumn<QList<TrackedDevice>>("devices");
        QTest::addColumn<bool>("shown");
        QTest::addRow("none") << QList<TrackedDevice>{} << false;
        QTest::addRow("one usable") << QList<TrackedDevice>{{"A", "device"}} << false;
        QTest::addRow("one unauthorized") << QList<TrackedDevice>{{"A", "unauthorized"}} << false;
        QTest::addRow("two") << QList<TrackedDevice>{{"A", "device"}, {"B", "offline"}} << true;
    }
    void shownOnlyForMoreThanOneDevice()
    {
        QFETCH(QList<TrackedDevice>, devices);
        QFETCH(bool, shown);
        QWidget strip;
        auto *chooser = new PhoneChooser(&strip);
        // isVisible() stays false for a widget whose window was never shown, so the strip is shown
        // and exposed first; otherwise every row would read false.
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        chooser->setPhones(listOf(devices));
        QCOMPARE(chooser->isVisible(), shown);
        // Shown once, it goes again when the list shrinks back to one phone.
        chooser->setPhones(listOf({{"A", "device"}, {"B", "device"}}));
        QVERIFY(chooser->isVisible());
        // Going back to the row's own list after two phones checks that the chooser hides again.
        chooser->setPhones(listOf(devices));
        QCOMPARE(chooser->isVisible(), shown);
    }

    void entriesCarryModelSerialStateAndHelp()
    {
        // Never shown, so this test reads only texts, tooltips, icons, the chosen serial and the
        // warning, not visibility.
        PhoneChooser chooser;
        const PhoneList list = listOf({{"SER1", "device"}, {"SER2", "unauthorized"},
                                       {"SER3", "no permissions (user in plugdev group)"}, {"SER4", "offline"}},
                                      {{"SER1", "Model One"}});
        chooser.setPhones(list);
        // Each entry is the title, two spaces and the state text; only SER1 has a model, and the
        // others fall back to 手机. SER3's long state still reads 没有权限.
        QCOMPARE(chooser.entryTexts(), (QStringList{"Model One（SER1）  可用", "手机（SER2）  未授权",
                                                    "手机（SER3）  没有权限", "手机（SER4）  离线"}));
        // SER1 is first and usable, so it is chosen and there is no warning.
        QCOMPARE(chooser.chosenSerial(), QStringLiteral("SER1"));
        QCOMPARE(chooser.warningText(), QString());
        QComboBox *combo = chooser.comboBox();
        // Starts at 1 because entry 0 is the usable phone, which has no icon. Combo index i
        // matches list.phones() index i, so the chooser keeps the list's order.
        for (int i = 1; i < combo->count(); ++i) {
            const ListedPhone phone = list.phones().at(i);
            QCOMPARE(combo->itemData(i, Qt::ToolTipRole).toString(), PhoneList::helpText(phone));
            QVERIFY(!combo->itemIcon(i).isNull());
        }
        QVERIFY(combo->itemIcon(0).isNull());

        // An unusable phone chosen shows its state and help beside the list.
        PhoneList unauthorized = list;
        // Works on a copy, so the original list keeps SER1 chosen.
        QVERIFY(unauthorized.choose("SER2"));
        chooser.setPhones(unauthorized);
        QCOMPARE(chooser.chosenSerial(), QStringLiteral("SER2"));
        // The warning is a fixed line of advice followed by the phone's help text.
        QCOMPARE(chooser.warningText(), QStringLiteral("请在手机上允许USB调试\n") + PhoneList::helpText(unauthorized.chosen()));
    }

    void onlyTheUsersPickIsReported()
    {
        QWidget strip;
        auto *chooser = new PhoneChooser(&strip);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QSignalSpy chosen(chooser, &PhoneChooser::phoneChosen);
        PhoneList list = listOf({{"A", "device"}, {"B", "device"}, {"C", "device"}});
        chooser->setPhones(list);
        // A choice that arrives through setPhones moves the shown entry without emitting
        // phoneChosen, so the count stays 0.
        list.choose("C");
        chooser->setPhones(list);
        QCOMPARE(chooser->chosenSerial(), QStringLiteral("C"));
        QCOMPARE(chosen.count(), 0);

        QComboBox *combo = chooser->comboBox();
        combo->setFocus();
        // The keyboard picks as a click would: one entry up.
        QTest::keyClick(combo, Qt::Key_Up);
        // One key press up from C gives exactly one emission, and its first argument is the serial
        // of the entry above, B.
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("B"));
    }
};

LUMBRA_TEST_MAIN(TestPhoneChooser)
#include "tst_phonechooser.moc"
