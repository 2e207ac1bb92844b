// Saving an app's APK from the phone into a folder of the PC: the copy is the
// phone's file byte for byte, and files the user keeps there stay as they are.
#include "apps/apkexportjob.h"
#include "apps/appmanagerrules.h"
#include "device/phone.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"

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
    std::unique_ptr<AdbServer> m_adb;
    std::unique_ptr<SimPhone> m_phone;
    ApkBuilder m_builder;
    QString m_apk;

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
        m_adb = std::make_unique<AdbServer>();
        QVERIFY2(m_adb->isRunning(), "adb server did not start");
        m_phone = std::make_unique<SimPhone>();
        QVERIFY(m_phone->isRunning());
        QVERIFY(m_phone->waitAttached());
        m_apk = m_builder.build({QStringLiteral("com.test.export"), QStringLiteral("导出我"), 3, QStringLiteral("1.2"),
                                 ApkBuilder::png(8, 8, Qt::blue)});
        QVERIFY2(!m_apk.isEmpty(), qPrintable(m_builder.error()));
        QCOMPARE(m_phone->addApp(m_apk).size(), 1);
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
    }

    void cleanupTestCase()
    {
        m_phone.reset();
        m_adb.reset();
    }

    // What the user keeps in the folder under the export's names is never
    // overwritten or deleted, whether it is the APK or its part file.
    void userFilesKept_data()
    {
        QTest::addColumn<QStringList>("present"); // names made by the user before the export
        QTest::addColumn<QString>("savedAs");
        const QString name = AppManagerRules::exportFileName(QStringLiteral("com.test.export"), QStringLiteral("1.2"));
        const QString second = QStringLiteral("%1 (2).apk").arg(name.chopped(4));
        QTest::newRow("nothing there") << QStringList{} << name;
        QTest::newRow("a part file of the user") << QStringList{name + ".part"} << second;
        QTest::newRow("the file and a part file") << QStringList{name, second + ".part"}
                                                  << QStringLiteral("%1 (3).apk").arg(name.chopped(4));
    }
    void userFilesKept()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, savedAs);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const QString &name : present)
            QVERIFY(writeFile(folder.filePath(name), "the user's own bytes of " + name.toUtf8()));

        ApkExportJob job(QStringLiteral("com.test.export"), QStringLiteral("1.2"), folder.path());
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
