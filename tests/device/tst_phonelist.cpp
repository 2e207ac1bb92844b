// The list of every device the adb server reports: states as the user reads
// them, models kept across lists, and which phone stays chosen when phones
// come and go.
#include "device/phonelist.h"
#include "support/testmain.h"

#include <QTest>

namespace {

// "A:device,B:unauthorized" -> the server's device lines.
QList<TrackedDevice> devices(const QString &text)
{
    // Splits on commas and skips empty pieces, so "" gives an empty list.
    QList<TrackedDevice> list;
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Splits at the first colon, so a state may contain colons but a serial used here must
        // not.
        const int colon = entry.indexOf(QLatin1Char(':'));
        list << TrackedDevice{entry.left(colon), entry.mid(colon + 1)};
    }
    return list;
}

// One fresh list's phones, used as the before and now snapshots that chooseAfter compares.
QList<ListedPhone> listed(const QString &text)
{
    PhoneList list;
    list.update(devices(text));
    return list.phones();
}

} // namespace

class TestPhoneList : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives adb's raw state, the expected category and the text the user sees. The
    // no-permissions line with the server's advice still counts as NoPermissions, and an unknown
    // state such as "hibernating" falls back to Offline.
    void usability_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("usability");
        QTest::addColumn<QString>("text");
        QTest::addRow("device") << "device" << int(ListedPhone::Usable) << "可用";
        QTest::addRow("unauthorized") << "unauthorized" << int(ListedPhone::Unauthorized) << "未授权";
        QTest::addRow("no permissions, with the server's advice")
            << "no permissions (user in plugdev group; are your udev rules wrong?); see [http://developer.android.com/tools/device.html]"
            << int(ListedPhone::NoPermissions) << "没有权限";
        QTest::addRow("offline") << "offline" << int(ListedPhone::Offline) << "离线";
        QTest::addRow("recovery") << "recovery" << int(ListedPhone::OtherMode) << "恢复模式";
        QTest::addRow("a state no server said so far") << "hibernating" << int(ListedPhone::Offline) << "离线";
    }
    void usability()
    {
        QFETCH(QString, state);
        QFETCH(int, usability);
        QFETCH(QString, text);
        QCOMPARE(int(PhoneList::usabilityOf(state)), usability);
        QCOMPARE(PhoneList::stateText(PhoneList::usabilityOf(state)), text);
        ListedPhone phone;
        phone.adbState = state;
        phone.usability = PhoneList::usabilityOf(state);
        // Every phone that cannot be used says what to do about it.
        QCOMPARE(PhoneList::helpText(phone).isEmpty(), phone.isUsable());
        QCOMPARE(PhoneList::helpTitle(phone).isEmpty(), phone.isUsable());
    }

    // Columns: the previous list, the new list, the serial chosen before, and the serial expected
    // chosen after. An empty new list yields "".
    void choiceAfterAList_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::addRow("nothing listed") << "A:device" << "" << "A" << "";
        QTest::addRow("first list: the first usable one")
            << "" << "A:unauthorized,B:device,C:device" << "" << "B";
        QTest::addRow("first list, nothing usable: the first, for its help")
            << "" << "A:unauthorized,B:offline" << "" << "A";
        QTest::addRow("a phone plugged in keeps the choice")
            << "A:device" << "A:device,B:device" << "A" << "A";
        QTest::addRow("a phone plugged in before the chosen one keeps the choice")
            << "B:device" << "A:device,B:device" << "B" << "B";
        QTest::addRow("the chosen one going offline keeps the choice")
            << "A:device,B:device" << "A:offline,B:device" << "A" << "A";
        // Trace: B leaves A,B,C; the search starts after B's old place and finds C.
        QTest::addRow("chosen leaves: the next one after it")
            << "A:device,B:device,C:device" << "A:device,C:device" << "B" << "C";
        QTest::addRow("chosen leaves: the next one skips unusable ones")
            << "A:device,B:device,C:unauthorized,D:device" << "A:device,C:unauthorized,D:device" << "B" << "D";
        // C was last, so the search wraps around and lands on A.
        QTest::addRow("last one leaves: the search wraps to the first")
            << "A:device,B:device,C:device" << "A:device,B:device" << "C" << "A";
        // B leaves and N arrives. Wrapping past B's old place reaches the old phone A before the
        // newcomer N.
        QTest::addRow("chosen leaves with a newcomer: an old neighbour first")
            << "A:device,B:device" << "A:device,N:device" << "B" << "A";
        QTest::addRow("chosen leaves, only a newcomer is usable")
            << "A:device,B:offline" << "B:offline,N:device" << "A" << "N";
        QTest::addRow("chosen leaves, nothing usable: the first listed")
            << "A:device,B:unauthorized" << "B:unauthorized" << "A" << "B";
        QTest::addRow("recovery counts as reachable")
            << "A:device,B:recovery" << "B:recovery" << "A" << "B";
        // The chosen phone is kept while it is still listed, even when it is unusable and a usable
        // B appears.
        QTest::addRow("an unusable choice stays while listed")
            << "A:unauthorized" << "A:unauthorized,B:device" << "A" << "A";
    }
    void choiceAfterAList()
    {
        QFETCH(QString, before);
        QFETCH(QString, now);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        QCOMPARE(PhoneList::chooseAfter(listed(before), listed(now), chosen), expected);

        // The list object applies the same rule to what it was given before.
        PhoneList list;
        list.update(devices(before));
        // Chooses only when the before list holds the serial. Rows with an empty before list skip
        // this and rely on update's first-list rule.
        if (!chosen.isEmpty() && list.contains(chosen))
            QVERIFY(list.choose(chosen));
        list.update(devices(now));
        // chosenSerial and the chosen phone's handle must agree, both empty when nothing is
        // listed.
        QCOMPARE(list.chosenSerial(), expected);
        QCOMPARE(list.chosen().handle.serial, expected);
    }

    void modelsStayWithTheirPhones()
    {
        PhoneList list;
        // update returns true when the list changed; setModel returns true only when a listed
        // phone's model actually changes, so the same model again gives false.
        QVERIFY(list.update(devices("A:device,B:offline")));
        QVERIFY(list.setModel("A", "Model A"));
        QVERIFY(!list.setModel("A", "Model A"));
        QVERIFY(!list.setModel("Z", "Nobody"));
        // The reordered list keeps A's model, and usablePhones follows the new order B, A, C.
        QVERIFY(list.update(devices("B:device,A:device,C:device")));
        QCOMPARE(list.find("A").handle.model, QStringLiteral("Model A"));
        QCOMPARE(list.find("B").handle.model, QString());
        QCOMPARE(list.usablePhones(), (QList<PhoneHandle>{{"B", {}}, {"A", {}}, {"C", {}}}));
        // The model is checked on its own here, separately from the handle comparison above.
        QCOMPARE(list.usablePhones().at(1).model, QStringLiteral("Model A"));
        // The same list again is no news.
        QVERIFY(!list.update(devices("B:device,A:device,C:device")));
        // A phone that left and comes back is read afresh: it may be another
        // phone behind the same address.
        list.update(devices("B:device"));
        // A disappeared in the previous update, so coming back clears its model and it must be
        // read again.
        list.update(devices("B:device,A:device"));
        QCOMPARE(list.find("A").handle.model, QString());
    }

    void onlyListedPhonesCanBeChosen()
    {
        PhoneList list;
        // A is listed twice, yet the count is 2, so duplicate serials collapse. A is chosen as the
        // first usable phone.
        list.update(devices("A:device,B:unauthorized,A:offline"));
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.chosenSerial(), QStringLiteral("A"));
        // An unlisted serial is refused and leaves the current choice as it was.
        QVERIFY(!list.choose("Z"));
        QCOMPARE(list.chosenSerial(), QStringLiteral("A"));
        // An unusable phone can be chosen, but it is not counted among the usable phones.
        QVERIFY(list.choose("B"));
        QCOMPARE(list.chosen().adbState, QStringLiteral("unauthorized"));
        QVERIFY(!list.chosen().isUsable());
        QCOMPARE(list.usablePhones().size(), 1);
    }

    void installTargets_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("allPhones");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("error");
        // A and C are usable, B is unauthorized and D is offline, so "all phones" installs to A
        // and C only.
        const QString list = "A:device,B:unauthorized,C:device,D:offline";
        QTest::addRow("one phone") << list << "C" << false << QStringList{"C"} << "";
        QTest::addRow("every usable phone") << list << "" << true << QStringList{"A", "C"} << "";
        QTest::addRow("unknown serial") << list << "Z9" << false << QStringList{}
            << "没有找到序列号为“Z9”的手机。\n请确认手机已连接并打开了USB调试；可以用“adb devices”查看手机的序列号。";
        // Lowercase "a" is not found, so serials are matched without case folding.
        QTest::addRow("serials match exactly") << list << "a" << false << QStringList{}
            << "没有找到序列号为“a”的手机。\n请确认手机已连接并打开了USB调试；可以用“adb devices”查看手机的序列号。";
        QTest::addRow("a phone that cannot be used yet") << list << "B" << false << QStringList{}
            << "序列号为“B”的手机现在不能安装（未授权）：请在手机上允许USB调试。";
        QTest::addRow("no usable phone at all") << "B:unauthorized" << "" << true << QStringList{}
            << "没有可以安装的手机。请用USB连接手机并打开USB调试后再试。";
    }
    void installTargets()
    {
        QFETCH(QString, listed);
        QFETCH(QString, serial);
        QFETCH(bool, allPhones);
        QFETCH(QStringList, targets);
        QFETCH(QString, error);
        PhoneList list;
        list.update(devices(listed));
        // Pre-filled so the test proves installTargets overwrites the message, setting it to empty
        // when targets are found.
        QString why = QStringLiteral("left over");
        QStringList serials;
        for (const PhoneHandle &h : list.installTargets(serial, allPhones, &why))
            serials << h.serial;
        QCOMPARE(serials, targets);
        QCOMPARE(why, error);
    }

    void titleNamesModelAndSerial()
    {
        ListedPhone phone;
        // The model's markup stays as given in the title. A model of only spaces (next check)
        // counts as none and falls back to 手机.
        phone.handle = {"127.0.0.1:5555", "Pixel <b>7</b>"};
        QCOMPARE(PhoneList::title(phone), QStringLiteral("Pixel <b>7</b>（127.0.0.1:5555）"));
        phone.handle.model = "  ";
        QCOMPARE(PhoneList::title(phone), QStringLiteral("手机（127.0.0.1:5555）"));
    }
};

LUMBRA_TEST_MAIN(TestPhoneList)
#include "tst_phonelist.moc"
