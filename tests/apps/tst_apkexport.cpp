// Saving an app's APK from the phone into a folder of the PC: the copy is the
// phone's file byte for byte, and files the user keeps there stay as they are.
#include "apps/apkexportjob.h"
#include "apps/appmanagerrules.h"
#include "device/phone.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TestApkExport : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    SimPhone *m_phone = nullptr;
    ApkBuilder m_builder;
    QString m_apk;
    QString m_profile;

    // The phone of the profile, with the app on it, as the connected phone.
    bool usePhone(const QString &profile)
    {
        if (m_phone && m_profile == profile)
            return true;
        m_peers.removePhone(m_phone);
        TestPeers::Phone wanted;
        wanted.profile = profile;
        m_phone = m_peers.addPhone(wanted);
        m_profile = profile;
        if (!m_phone || m_phone->addApp(m_apk).size() != 1)
            return false;
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        return true;
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
        m_apk = m_builder.build({QStringLiteral("com.test.export"), QStringLiteral("导出我"), 3, QStringLiteral("1.2"),
                                 ApkBuilder::png(8, 8, Qt::blue)});
        QVERIFY2(!m_apk.isEmpty(), qPrintable(m_builder.error()));
    }

    void cleanupTestCase() { m_peers.stop(); }

    // What the user keeps in the folder under the export's names is never
    // overwritten or deleted, whether it is the APK or its part file.
    void userFilesKept_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("present"); // names made by the user before the export
        QTest::addColumn<QString>("savedAs");
        const QString name = AppManagerRules::exportFileName(QStringLiteral("com.test.export"), QStringLiteral("1.2"));
        const QString second = QStringLiteral("%1 (2).apk").arg(name.chopped(4));
        for (const QString &profile : SimPhone::profiles()) {
            QTest::addRow("%s, nothing there", qPrintable(profile)) << profile << QStringList{} << name;
            QTest::addRow("%s, a part file of the user", qPrintable(profile)) << profile << QStringList{name + ".part"}
                                                                              << second;
            QTest::addRow("%s, the file and a part file", qPrintable(profile))
                << profile << QStringList{name, second + ".part"} << QStringLiteral("%1 (3).apk").arg(name.chopped(4));
        }
    }
    void userFilesKept()
    {
        QFETCH(QString, profile);
        QFETCH(QStringList, present);
        QFETCH(QString, savedAs);
        QVERIFY(usePhone(profile));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const QString &name : present)
            QVERIFY(writeFile(folder.filePath(name), "the user's own bytes of " + name.toUtf8()));

        ApkExportJob job(Phone::instance().handle(), QStringLiteral("com.test.export"), QStringLiteral("1.2"), folder.path());
        QSignalSpy exported(&job, &ApkExportJob::exported);
        job.start();
        QVERIFY(exported.wait(60000));
        QVERIFY2(exported.at(0).at(0).toBool(), qPrintable(exported.at(0).at(1).toString()));
        QCOMPARE(QFileInfo(exported.at(0).at(2).toString()).fileName(), savedAs);
        QCOMPARE(contents(folder.filePath(savedAs)), contents(m_apk));
        for (const QString &name : present)
            QCOMPARE(contents(folder.filePath(name)), "the user's own bytes of " + name.toUtf8());
        QStringList expected = present;
        expected << savedAs;
        expected.sort();
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), expected);
    }
};

LUMBRA_TEST_MAIN(TestApkExport)
#include "tst_apkexport.moc"
