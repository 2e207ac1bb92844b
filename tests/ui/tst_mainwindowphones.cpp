// The window with two simulated phones on the real adb server: the status
// strip's chooser lists both, choosing turns the phone page, one phone left
// gives the plain strip back, and files for a phone that is not there are
// refused with a message.
#include "support/testmain.h"

#include "app/settings.h"
#include "device/phone.h"
#include "device/phonechooser.h"
#include "device/phoneconnectedform.h"
#include "support/adbserver.h"
#include "support/marketsim.h"
#include "support/simphonegroup.h"
#include "widgets/messagedlg.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTranslator>
#include <memory>

namespace {

constexpr int waitMs = 60000;

MessageDlg *shownMessage()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible())
            return dlg;
    }
    return nullptr;
}

} // namespace

class TestMainWindowPhones : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_adb = std::make_unique<AdbServer>();
        QVERIFY2(m_adb->isRunning(), "adb server did not start");
        m_market = std::make_unique<MarketSim>();
        QVERIFY(m_market->isRunning());
        qputenv("LUMBRA_MARKET_URL", m_market->url().toUtf8());
        auto *translator = new QTranslator(qApp);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        qApp->installTranslator(translator);
        Settings::instance()->recommend = false;
        Settings::instance()->update_check = false;
        MainWindowHooks::instance().quitApplication = [](int) {};
    }
    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        m_market.reset();
        m_adb.reset();
    }

    void stripChoosesAmongPhones()
    {
        SimPhoneGroup phones(2);
        QVERIFY(phones.waitAttached());
        MainWindow w;
        w.show();
        auto *chooser = w.findChild<PhoneChooser *>();
        auto *usbText = w.findChild<QLabel *>(QStringLiteral("usbText"));
        auto *model = w.connectedForm()->findChild<QLabel *>(QStringLiteral("modelLabel"));
        QVERIFY(chooser && usbText && model);

        // Both listed with their models; the chooser stands in the model's place.
        QTRY_COMPARE_WITH_TIMEOUT(chooser->entryTexts().size(), 2, waitMs);
        for (int i = 0; i < 2; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(chooser->entryTexts().join('\n').contains(phones.model(i)), waitMs);
        QVERIFY(chooser->isVisible());
        QVERIFY(!usbText->isVisible());
        const QString first = chooser->chosenSerial();
        const int other = phones.serials().indexOf(first) == 0 ? 1 : 0;
        QTRY_COMPARE_WITH_TIMEOUT(model->text().trimmed(), phones.model(1 - other), waitMs);

        // Choosing the other phone turns the phone page to it.
        QComboBox *combo = chooser->comboBox();
        combo->setFocus();
        const int target = combo->findData(phones.at(other).serial());
        QTest::keyClick(combo, target > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        QTRY_COMPARE_WITH_TIMEOUT(Phone::instance().serialNumber(), phones.at(other).serial(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(model->text().trimmed(), phones.model(other), waitMs);
        QCOMPARE(chooser->chosenSerial(), phones.at(other).serial());

        // Files for a phone that is not attached: a message says so.
        w.installFilesOnPhones(QStringLiteral("NO-SUCH-PHONE"), false, {QStringLiteral("/tmp/x.apk")});
        QTRY_VERIFY_WITH_TIMEOUT(shownMessage(), waitMs);
        QVERIFY(shownMessage()->message().contains(QStringLiteral("NO-SUCH-PHONE")));
        shownMessage()->close();

        // One phone left: the strip is as it always was, with that phone's model.
        QVERIFY(phones.at(1 - other).unplug());
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isVisible(), waitMs);
        QVERIFY(usbText->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), phones.model(other), waitMs);
        w.closeWindowSure();
    }

private:
    std::unique_ptr<AdbServer> m_adb;
    std::unique_ptr<MarketSim> m_market;
};

LUMBRA_TEST_MAIN(TestMainWindowPhones)
#include "tst_mainwindowphones.moc"
