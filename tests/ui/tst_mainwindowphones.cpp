// The window with two simulated phones on the real adb server: the status
// strip's chooser lists both, choosing turns the phone page, one phone left
// gives the plain strip back, and files for a phone that is not there are
// refused with a message; files a second start hands over for a phone, or
// for every phone, become rows that install on those phones.
#include "support/testmain.h"

#include "app/settings.h"
#include "device/phone.h"
#include "device/phonechooser.h"
#include "device/phoneconnectedform.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/queuefiles.h"
#include "platform/singleinstance.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/marketsim.h"
#include "support/simphonegroup.h"
#include "widgets/messagedlg.h"
#include "window/handover.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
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

QStringList installedPackages(SimPhone &sim)
{
    QStringList packages;
    for (const QJsonValue &v : sim.state().value(QStringLiteral("apps")).toArray())
        packages << v.toObject().value(QStringLiteral("package")).toString();
    return packages;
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
        m_apk = m_builder.build({QStringLiteral("com.example.handed"), QStringLiteral("交给手机"), 1,
                                 QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)});
        QVERIFY2(!m_apk.isEmpty(), qPrintable(m_builder.error()));
    }
    // Closing a window stops the adb server, as the program does when it quits.
    void init()
    {
        if (!m_adb->isRunning())
            QVERIFY(m_adb->start());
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

    // A second start of the program with "--serial" or "--all-phones" hands
    // its files to the running one, which queues one row per phone named.
    void handedOverFilesGoToTheirPhones_data()
    {
        QTest::addColumn<bool>("allPhones");
        QTest::newRow("--serial, a phone not chosen") << false;
        QTest::newRow("--all-phones") << true;
    }

    void handedOverFilesGoToTheirPhones()
    {
        QFETCH(bool, allPhones);
        QFile::remove(QueueFiles::installingPath());
        QFile::remove(QueueFiles::installedPath());
        SimPhoneGroup phones(2);
        QVERIFY(phones.waitAttached());
        MainWindow w;
        w.show();
        SingleInstance running;
        QVERIFY(running.listen());
        HandOver::connect(running, w);
        Phone &phone = Phone::instance();
        // The program lists these two phones (not those of an earlier window).
        const auto listed = [&phone] {
            QStringList serials;
            for (const PhoneHandle &h : phone.phones().usablePhones())
                serials << h.serial;
            serials.sort();
            return serials;
        };
        QStringList group = phones.serials();
        group.sort();
        QTRY_COMPARE_WITH_TIMEOUT(listed(), group, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected() && group.contains(phone.serialNumber()), waitMs);
        // Settled: the phone page shows the chosen phone's model.
        auto *model = w.connectedForm()->findChild<QLabel *>(QStringLiteral("modelLabel"));
        QVERIFY(model);
        QTRY_COMPARE_WITH_TIMEOUT(model->text().trimmed(), phones.model(phones.serials().indexOf(phone.serialNumber())),
                                  waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(listed(), group, waitMs);
        const int other = phones.serials().indexOf(phone.serialNumber()) == 0 ? 1 : 0;
        const QStringList arguments = allPhones
            ? QStringList{QStringLiteral("--all-phones"), m_apk}
            : QStringList{QStringLiteral("--serial"), phones.at(other).serial(), m_apk};

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        QSignalSpy ended(&second, &QProcess::finished);
        second.start(QStringLiteral(LUMBRA_BINARY_DIR "/bin/lumbra"), arguments);
        QVERIFY(ended.wait(waitMs));
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());

        QSet<QString> expected{phones.at(other).serial()};
        if (allPhones)
            expected.insert(phones.at(1 - other).serial());
        auto *form = w.findChild<AppInstallForm *>();
        QVERIFY(form);
        QTRY_VERIFY2_WITH_TIMEOUT(form->installingList()->rowCount() + form->installedList()->rowCount() > 0,
                                  qPrintable(shownMessage() ? shownMessage()->message() : QStringLiteral("no row, no message")),
                                  waitMs);
        for (int i = 0; i < 2; ++i) {
            if (expected.contains(phones.at(i).serial()))
                QTRY_VERIFY_WITH_TIMEOUT(installedPackages(phones.at(i)).contains(QStringLiteral("com.example.handed")),
                                         waitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(form->installedList()->rowCount(), int(expected.size()), waitMs);
        QSet<QString> targets;
        for (const AppItem *row : form->installedList()->rows())
            targets.insert(row->app.target.serial);
        QCOMPARE(targets, expected);
        if (!allPhones)
            QVERIFY(!installedPackages(phones.at(1 - other)).contains(QStringLiteral("com.example.handed")));
        w.closeWindowSure();
    }

private:
    ApkBuilder m_builder;
    QString m_apk;
    std::unique_ptr<AdbServer> m_adb;
    std::unique_ptr<MarketSim> m_market;
};

LUMBRA_TEST_MAIN(TestMainWindowPhones)
#include "tst_mainwindowphones.moc"
