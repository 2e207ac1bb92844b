// The phone page when the user turns from one phone to another and back: the
// other phone's figures never stand under the new one, and a phone read
// before shows its figures the moment the page turns to it.
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "support/adbserver.h"
#include "support/simphonegroup.h"
#include "support/testmain.h"

#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int waitMs = 60000;

struct Shown
{
    QString model;
    QString systemTotal;
    QString cardTotal;
    bool operator==(const Shown &o) const
    {
        return model == o.model && systemTotal == o.systemTotal && cardTotal == o.cardTotal;
    }
};

Shown shownOn(const PhoneConnectedForm &form)
{
    const auto text = [&form](const char *name) { return form.findChild<QLabel *>(QLatin1String(name))->text(); };
    return {text("modelLabel").trimmed(), text("systemTotalLabel"), text("cardTotalLabel")};
}

} // namespace

class TestPhoneTurn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_adb = std::make_unique<AdbServer>();
        QVERIFY(m_adb->isRunning());
    }
    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        m_adb.reset();
    }

    void turningBackShowsTheKnownFiguresAtOnce()
    {
        SimPhoneGroup phones(2);
        QVERIFY(phones.waitAttached());
        // The two phones are of different profiles, with storage figures of
        // their own, so that a mix-up shows.
        Phone &phone = Phone::instance();
        PhoneConnectedForm form;
        QSignalSpy storage(&form, &PhoneConnectedForm::storageShown);
        QList<Shown> atTurn;
        QStringList turnedTo;
        connect(&form, &PhoneConnectedForm::phoneShown, this, [&](const QString &serial) {
            turnedTo << serial;
            atTurn << shownOn(form);
        });
        phone.startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(phone.phones().usablePhones().size(), 2, waitMs);
        const QString a = phone.phones().chosenSerial();
        const int ia = phones.serials().indexOf(a);
        const int ib = 1 - ia;
        const QString b = phones.at(ib).serial();

        QTRY_VERIFY_WITH_TIMEOUT(!storage.isEmpty() && shownOn(form).model == phones.model(ia), waitMs);
        const Shown figuresA = shownOn(form);
        QVERIFY(!figuresA.systemTotal.isEmpty());

        storage.clear();
        phone.choosePhone(b);
        QTRY_VERIFY_WITH_TIMEOUT(!storage.isEmpty() && shownOn(form).model == phones.model(ib), waitMs);
        const Shown figuresB = shownOn(form);
        QVERIFY(figuresB.systemTotal != figuresA.systemTotal);
        // On turning to B, nothing of A stood on the page.
        QCOMPARE(turnedTo.last(), b);
        QCOMPARE(atTurn.last(), Shown());

        storage.clear();
        phone.choosePhone(a);
        QTRY_COMPARE_WITH_TIMEOUT(turnedTo.last(), a, waitMs);
        // A's figures were there the moment the page turned, before any read.
        QCOMPARE(atTurn.last(), figuresA);
        // The read that follows (at once, for a phone read before) agrees.
        QTRY_VERIFY_WITH_TIMEOUT(!storage.isEmpty(), waitMs);
        QCOMPARE(shownOn(form), figuresA);
    }

    // The screenshot hotkey reads the chosen phone, also right after a turn.
    void screenshotsComeFromTheChosenPhone()
    {
        SimPhoneGroup phones(2);
        QVERIFY(phones.waitAttached());
        const QList<QSize> sizes{{96, 160}, {120, 200}};
        for (int i = 0; i < 2; ++i)
            phones.at(i).config({{"framebuffer", QJsonObject{{"width", sizes[i].width()},
                                                            {"height", sizes[i].height()}}}});
        Phone &phone = Phone::instance();
        phone.startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(phone.phones().usablePhones().size(), 2, waitMs);
        PhoneConnectedForm form;
        QSignalSpy saved(&form, &PhoneConnectedForm::screenshotSaved);
        // A page made while a phone is connected starts as the window's does.
        QTRY_COMPARE_WITH_TIMEOUT(phone.status(), DEVICE, waitMs);
        form.connectChange(phone.status());
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 2; ++i) {
                phone.choosePhone(phones.at(i).serial());
                QTRY_COMPARE_WITH_TIMEOUT(phone.serialNumber(), phones.at(i).serial(), waitMs);
                // The page has taken the turn when its model shows.
                QTRY_COMPARE_WITH_TIMEOUT(form.findChild<QLabel *>(QStringLiteral("modelLabel"))->text().trimmed(),
                                          phones.model(i), waitMs);
                saved.clear();
                form.screenshotToFolder();
                QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, waitMs);
                QCOMPARE(QImage(saved.at(0).at(0).toString()).size(), sizes[i]);
            }
        }
    }

private:
    std::unique_ptr<AdbServer> m_adb;
};

LUMBRA_TEST_MAIN(TestPhoneTurn)
#include "tst_phoneturn.moc"
