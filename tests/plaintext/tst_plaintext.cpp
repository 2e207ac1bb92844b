// Text from outside (a phone, an APK, the market, a file) is shown as it is:
// markup in it is never interpreted, so a model such as <img src="/dev/zero">
// cannot make the toolkit read a file.
#include "support/testmain.h"
#include "support/testpeers.h"

#include "app/settings.h"
#include "apps/app.h"
#include "device/phone.h"
#include "device/phoneconnectedform.h"
#include "apps/appuninstalldlg.h"
#include "downloads/installfaileddlg.h"
#include "downloads/installsuccessdlg.h"
#include "window/mainwindow.h"
#include "window/mainwindowhooks.h"
#include "widgets/messagedlg.h"
#include "prefs/updatetipdlg.h"

#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <memory>

namespace {

const QString hostile = QStringLiteral("<img src=\"/nonexistent/lumbra.png\"><b>x</b> &amp; <a href=\"x\">y</a>");

// Whether label shows text literally: the text is kept as given and the label
// takes it as plain text (QLabel reads markup when told to, or when its
// format is automatic and the text looks like markup).
void verifyLiteral(const QLabel *label, const QString &text)
{
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    QVERIFY2(!rich, qPrintable(label->objectName() + QStringLiteral(" reads markup")));
}

App hostileApp()
{
    App app;
    app.appName = hostile;
    app.size = QStringLiteral("<b>12</b>M");
    app.apkFile = QStringLiteral("/tmp/<i>x</i>/a.apk");
    return app;
}

} // namespace

class TestPlainText : public QObject
{
    Q_OBJECT
private slots:
    void dialogs_data();
    void dialogs();
    void phoneModel();
};

void TestPlainText::dialogs_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("message") << "message";
    QTest::newRow("message caption") << "caption";
    QTest::newRow("install success: name and size") << "success";
    QTest::newRow("install failure: name and size") << "failure";
    QTest::newRow("uninstall: app name") << "uninstall";
    QTest::newRow("update offer: version") << "version";
}

void TestPlainText::dialogs()
{
    QFETCH(QString, where);
    if (where == QLatin1String("message")) {
        MessageDlg dlg;
        dlg.setMessage(hostile);
        verifyLiteral(dlg.findChild<QLabel *>(QStringLiteral("labelMessage")), hostile);
    } else if (where == QLatin1String("caption")) {
        MessageDlg dlg;
        dlg.setCaption(hostile);
        verifyLiteral(dlg.findChild<QLabel *>(QStringLiteral("titleLabel")), hostile);
    } else if (where == QLatin1String("success") || where == QLatin1String("failure")) {
        std::unique_ptr<InstallResultDlg> dlg;
        if (where == QLatin1String("success")) {
            auto *success = new InstallSuccessDlg;
            success->setInstalledApp(hostileApp());
            dlg.reset(success);
        } else {
            dlg.reset(new InstallFailedDlg);
            dlg->setInstalledApp(hostileApp());
        }
        verifyLiteral(dlg->findChild<QLabel *>(QStringLiteral("labelName")), hostile);
        verifyLiteral(dlg->findChild<QLabel *>(QStringLiteral("labelSize")), QStringLiteral("<b>12</b>M"));
    } else if (where == QLatin1String("uninstall")) {
        AppUninstallDlg dlg;
        dlg.uninstallAppCount(1);
        dlg.prvUninstall(hostileApp());
        verifyLiteral(dlg.findChild<QLabel *>(QStringLiteral("labelName")), hostile);
    } else if (where == QLatin1String("version")) {
        UpdateTipDlg dlg;
        dlg.setVersion(hostile);
        verifyLiteral(dlg.findChild<QLabel *>(QStringLiteral("labelVersion")), hostile);
    } else {
        QFAIL("unknown place");
    }
}

// A real phone through the real adb server whose model is markup: the status
// strip and the phone page show it literally.
void TestPlainText::phoneModel()
{
    TestPeers peers;
    QVERIFY2(peers.start(TestPeers::Options::withMarket()), qPrintable(peers.error()));
    Settings::instance()->recommend = false;
    Settings::instance()->update_check = false;
    MainWindowHooks::instance().quitApplication = [](int) {};

    TestPeers::Phone named;
    named.model = hostile;
    QVERIFY2(peers.addPhone(named), qPrintable(peers.error()));
    {
        MainWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), hostile, 30000);
        verifyLiteral(w.findChild<QLabel *>(QStringLiteral("usbText")), hostile);
        auto *model = w.connectedForm()->findChild<QLabel *>(QStringLiteral("modelLabel"));
        QVERIFY(model);
        QTRY_COMPARE_WITH_TIMEOUT(model->text(), hostile, 30000);
        verifyLiteral(model, hostile);
        Phone::instance().stopConnect();
    }
}

LUMBRA_TEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
