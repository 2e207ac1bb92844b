// The install queue with two and four simulated phones on the real adb
// server, each with its own model: every row names and keeps its phone, waits
// for that phone when it is unplugged and goes on when it is back while
// another phone is chosen; "安装到所有手机" gives every phone its row, and the
// phones install side by side; a list saved before rows had phones still
// installs, on the chosen phone.
#include "app/settings.h"
#include "device/phone.h"
#include "downloads/appinstallform.h"
#include "downloads/appitem.h"
#include "downloads/appitemform.h"
#include "downloads/queuefiles.h"
#include "widgets/messagedlg.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTranslator>

namespace {

constexpr int waitMs = 60000;
const QString package = QStringLiteral("com.example.everyphone");

QString modelName(int index) { return QStringLiteral("Row Phone %1").arg(index + 1); }

QStringList installedPackages(SimPhone &sim)
{
    QStringList packages;
    for (const QJsonValue &v : sim.state().value(QStringLiteral("apps")).toArray())
        packages << v.toObject().value(QStringLiteral("package")).toString();
    return packages;
}

// The phone asked its user to confirm an install (and holds it until answered).
bool askedToConfirm(SimPhone &sim)
{
    for (const QJsonValue &v : sim.received()) {
        if (v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("install_confirm"))
            return true;
    }
    return false;
}

void closeMessages()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dlg = qobject_cast<MessageDlg *>(w); dlg && dlg->isVisible())
            dlg->close();
    }
}

// For looking at the rows: saved only when LUMBRA_TEST_SHOTS names a folder.
void shoot(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("LUMBRA_TEST_SHOTS");
    if (folder.isEmpty())
        return;
    // Rows just added are laid out by posted events.
    QCoreApplication::processEvents();
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

QSet<QString> targetsOf(const QList<AppItem *> &rows)
{
    QSet<QString> serials;
    for (const AppItem *row : rows)
        serials.insert(row->app.target.serial);
    return serials;
}

} // namespace

class TestPhoneRows : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    TestPeers peers;
    QString apk;
    QList<SimPhone *> phones;

    void addPhones(int count)
    {
        for (int i = 0; i < count; ++i) {
            TestPeers::Phone wanted;
            wanted.profile = SimPhone::profiles().at(i % SimPhone::profiles().size());
            wanted.model = modelName(i);
            SimPhone *sim = peers.addPhone(wanted);
            QVERIFY2(sim, qPrintable(peers.error()));
            phones << sim;
        }
        Phone &phone = Phone::instance();
        phone.startConnect();
        // Listed and usable, with the models read.
        for (int i = 0; i < count; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(phone.phones().find(phones.at(i)->serial()).handle.model, modelName(i), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(phone.phones().usablePhones().size(), count, waitMs);
    }

    static void choose(const QString &serial)
    {
        Phone::instance().choosePhone(serial);
        QTRY_VERIFY_WITH_TIMEOUT(Phone::instance().serialNumber() == serial && Phone::instance().isConnected(), waitMs);
    }

    static AppItem *rowFor(AppItemForm *list, const QString &serial)
    {
        for (AppItem *row : list->rows()) {
            if (row->app.target.serial == serial)
                return row;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        auto *translator = new QTranslator(this);
        QVERIFY(translator->load(QStringLiteral(":/Resources/cn.qm")));
        QCoreApplication::installTranslator(translator);
        QVERIFY2(peers.start(TestPeers::Options::withMarket()), qPrintable(peers.error()));
        apk = builder.build({package, QStringLiteral("每部手机"), 1, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)});
        QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
        Settings::instance()->installApk = true;
        Settings::instance()->recommend = false;
        Settings::instance()->update_check = false;
    }

    void init()
    {
        QFile::remove(QueueFiles::installingPath());
        QFile::remove(QueueFiles::installedPath());
    }

    void cleanup()
    {
        closeMessages();
        peers.removePhones();
        phones.clear();
    }

    void cleanupTestCase()
    {
        Phone::instance().stopConnect();
        peers.stop();
    }

    // The chosen phone's install is held open (its user is asked and does
    // not answer) while "安装到所有手机" queues the others: they install all
    // the same, so the phones work side by side. Unplugged, the held phone's
    // row waits for that phone; back, it installs there although another
    // phone is chosen by then.
    void everyPhoneGetsItsRow_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two phones") << 2;
        QTest::newRow("four phones") << 4;
    }

    void everyPhoneGetsItsRow()
    {
        QFETCH(int, count);
        addPhones(count);
        if (QTest::currentTestFailed())
            return;
        SimPhone *held = phones.at(0);
        choose(held->serial());
        held->config({{QStringLiteral("install_confirm"), QStringLiteral("accept")},
                      {QStringLiteral("install_confirm_ms"), 600000}});

        AppInstallForm form;
        // Whatever happens, the held install ends before the form does.
        const auto release = qScopeGuard([held] { held->unplug(); });
        form.resize(960, 120 + 100 * count);
        form.show();
        form.fileDropped(apk);
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *first = form.installingList()->rows().at(0);
        QCOMPARE(first->app.target.serial, held->serial());
        QCOMPARE(first->app.target.model, modelName(0));
        const auto *target = first->findChild<QLabel *>(QStringLiteral("labelTarget"));
        QVERIFY(target);
        QTRY_VERIFY(target->isVisible());
        QCOMPARE(target->textFormat(), Qt::PlainText);
        QVERIFY(target->text().contains(modelName(0)) && target->text().contains(held->serial()));
        QVERIFY(form.button(QStringLiteral("allPhonesButton"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(askedToConfirm(*held), waitMs);

        QAction *all = first->allPhonesAction();
        QVERIFY(all->isVisible() && all->isEnabled());
        all->trigger();
        QCOMPARE(form.installingList()->rowCount(), count);
        QSet<QString> serials;
        for (SimPhone *sim : std::as_const(phones))
            serials.insert(sim->serial());
        QCOMPARE(targetsOf(form.installingList()->rows()), serials);
        shoot(form, QStringLiteral("phonerows-%1-all").arg(count));
        // Every phone has its row: asking again adds none.
        all->trigger();
        QCOMPARE(form.installingList()->rowCount(), count);

        for (int i = 1; i < count; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(installedPackages(*phones.at(i)).contains(package), waitMs);
        QVERIFY(!installedPackages(*held).contains(package));
        QVERIFY(form.workerFor(held->serial()) && form.workerFor(held->serial())->isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(form.installingList()->rowCount(), 1, waitMs);
        shoot(form, QStringLiteral("phonerows-%1-held").arg(count));

        // Unplugged: the row waits for its own phone, whichever is chosen.
        AppItem *heldRow = rowFor(form.installingList(), held->serial());
        QVERIFY(heldRow);
        held->config({{QStringLiteral("install_confirm"), QString()}});
        QVERIFY(held->unplug());
        QTRY_COMPARE_WITH_TIMEOUT(heldRow->statusText(), QStringLiteral("请连接手机 ") + modelName(0), waitMs);
        QCOMPARE(heldRow->noteText(), QStringLiteral("等待连接手机"));
        choose(phones.at(1)->serial());
        QCOMPARE(heldRow->statusText(), QStringLiteral("请连接手机 ") + modelName(0));
        QCOMPARE(heldRow->app.target.serial, held->serial());
        shoot(form, QStringLiteral("phonerows-%1-waiting").arg(count));
        closeMessages();

        QVERIFY(held->replug());
        QTRY_VERIFY_WITH_TIMEOUT(installedPackages(*held).contains(package), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(form.installingList()->rowCount(), 0, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(form.installedList()->rowCount(), count, waitMs);
        QCOMPARE(targetsOf(form.installedList()->rows()), serials);
        QCOMPARE(Phone::instance().serialNumber(), phones.at(1)->serial());
        form.clickInstalled();
        shoot(form, QStringLiteral("phonerows-%1-done").arg(count));
    }

    // A list written before rows had phones: its row installs on the phone
    // chosen when it installs, and from then on names it.
    void anOlderListInstallsOnTheChosenPhone()
    {
        addPhones(2);
        if (QTest::currentTestFailed())
            return;
        choose(phones.at(1)->serial());
        App saved;
        QVERIFY(saved.readApk(apk));
        saved.fileName = apk;
        saved.fromApkFile = true;
        QByteArray older;
        QDataStream(&older, QIODevice::WriteOnly) << qint16(1) << saved << false << false << qint64(0);
        QVERIFY(QueueFiles::write(QueueFiles::installingPath(), older));

        AppInstallForm form;
        QCOMPARE(form.installingList()->rowCount(), 1);
        AppItem *row = form.installingList()->rows().at(0);
        QTRY_VERIFY_WITH_TIMEOUT(installedPackages(*phones.at(1)).contains(package), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(form.installedList()->rowCount(), 1, waitMs);
        QVERIFY(!installedPackages(*phones.at(0)).contains(package));
        const AppItem *done = form.installedList()->rows().at(0);
        QCOMPARE(done->app.target.serial, phones.at(1)->serial());
        QVERIFY(done->isTargetShown());
        Q_UNUSED(row);
    }
};

LUMBRA_TEST_MAIN(TestPhoneRows)
#include "tst_phonerows.moc"
