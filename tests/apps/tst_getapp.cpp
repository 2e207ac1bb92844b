/*
 * Runs the built lumbra program with -getapp against a simulated phone holding two generated APKs,
 * one installed internally and one in system. The test polls the shared QSettings store until both
 * packages appear with their labels and a non-empty icon. It then stops the program and checks
 * three things: the phone log for the /data/app listing, the file-name index entry and the stored
 * location.
 */
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QProcess>
#include <QSettings>

// "lumbra -getapp" against the simulated phone: the real program, started as a
// user would, fills the app cache before its window comes up.
class TestGetApp : public QObject
{
    Q_OBJECT

    static bool cached(const QString &package, const QString &label)
    {
        // sync reloads the store, so values written by the other process become visible here.
        QSettings store;
        store.sync();
        return store.value(QStringLiteral("apps/%1/appName").arg(package)).toString() == label
            && !store.value(QStringLiteral("apps/%1/icon").arg(package)).toByteArray().isEmpty();
    }

private slots:
    void fillsTheCache()
    {
        TestPeers peers;
        QVERIFY2(peers.start(), qPrintable(peers.error()));
        SimPhone *phone = peers.addPhone();
        QVERIFY2(phone, qPrintable(peers.error()));
        phone->config({{QStringLiteral("system_busybox"), true}});
        ApkBuilder builder;
        // The two APKs differ in package, label (one non-ASCII), version code, version and icon
        // colour.
        const QString a = builder.build({QStringLiteral("com.example.getapp.one"), QStringLiteral("One Game"), 1,
                                         QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)});
        const QString b = builder.build({QStringLiteral("com.example.getapp.two"), QStringLiteral("第二个游戏"), 2,
                                         QStringLiteral("2.0"), ApkBuilder::png(8, 8, Qt::green)});
        QVERIFY2(!a.isEmpty() && !b.isEmpty(), qPrintable(builder.error()));
        // Each install is expected to yield exactly one entry; the internal and system locations
        // make two listing sources matter.
        QCOMPARE(phone->addApp(a, QStringLiteral("internal")).size(), 1);
        QCOMPARE(phone->addApp(b, QStringLiteral("system")).size(), 1);
        // Clearing the log leaves only commands issued by the program run for the check after it.
        phone->resetLog();

        QProcess program;
        // The program's own output goes to the test log.
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lumbra"), {QStringLiteral("-getapp")});
        QVERIFY(program.waitForStarted(10000));
        // Polled for up to 90 seconds, since the program must list and read both apps through the
        // phone.
        QTRY_VERIFY_WITH_TIMEOUT(cached(QStringLiteral("com.example.getapp.one"), QStringLiteral("One Game"))
                                     && cached(QStringLiteral("com.example.getapp.two"), QStringLiteral("第二个游戏")),
                                 90000);
        // After the scan the program goes on as a minimised start; end it.
        program.terminate();
        // If terminate does not end the program within 10 seconds, it is killed.
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        // At least one /data/app listing must have reached the phone.
        QVERIFY(phone->services().filter(QStringLiteral("ls -l /data/app/*.apk")).size() >= 1);
        QSettings store;
        // The entry keyed by the APK file name holds the package it belongs to.
        QCOMPARE(store.value(QStringLiteral("apps/com.example.getapp.one-1.apk")).toString(),
                 QStringLiteral("com.example.getapp.one"));
        QCOMPARE(store.value(QStringLiteral("apps/com.example.getapp.two/location")).toString(), QStringLiteral("system"));
    }
};

LUMBRA_TEST_MAIN(TestGetApp)
#include "tst_getapp.moc"
