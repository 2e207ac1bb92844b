// Saving an app's APK from the phone into a folder of the PC: the copy is the
// phone's file byte for byte, and files the user keeps there stay as they are.
#include "apps/apkexportjob.h"
#include "apps/apkset.h"
#include "apps/appmanagerrules.h"
#include "apps/installplanner.h"
#include "device/packageinstaller.h"
#include "device/phone.h"
#include "support/apkbuilder.h"
#include "support/splitsetwriter.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Each row runs against one phone profile. The helpers keep one SimPhone as the connected phone
// and read plans, parts and files back for comparison.
class TestApkExport : public QObject
{
    Q_OBJECT
    TestPeers m_peers;
    // The phone in use; m_profile is its profile and m_apk the single APK built in initTestCase.
    SimPhone *m_phone = nullptr;
    ApkBuilder m_builder;
    QString m_apk;
    QString m_profile;

    // The phone of the profile, with the app on it, as the connected phone.
    bool usePhone(const QString &profile)
    {
        // For the same profile as the last call, the phone and its app are kept. Otherwise the old
        // phone is removed, and a new one gets the app, which must install as exactly one entry.
        if (m_phone && m_profile == profile)
            return true;
        m_peers.removePhone(m_phone);
        TestPeers::Phone wanted;
        wanted.profile = profile;
        m_phone = m_peers.addPhone(wanted);
        m_profile = profile;
        if (!m_phone || m_phone->addApp(m_apk).size() != 1)
            return false;
        // The Phone singleton is told about the new serial, so Phone::instance().handle(), which
        // the export jobs use, refers to this phone.
        Phone::instance().slotConnectionChanged(DEVICE, m_phone->serial());
        return true;
    }

    // A set of a game in several parts: the base that cannot run alone, its
    // processor, density and language splits.
    QString m_set;

    // Reads the SimPhone's state and returns the split names of the package's entry in "apps".
    // When the package is absent it returns the single line "(not installed)", so a failed
    // comparison shows why.
    static QStringList installedSplits(SimPhone &phone, const QString &package)
    {
        for (const QJsonValue &v : phone.state().value(QStringLiteral("apps")).toArray()) {
            const QJsonObject app = v.toObject();
            if (app.value(QStringLiteral("package")).toString() != package)
                continue;
            QStringList splits;
            for (const QJsonValue &split : app.value(QStringLiteral("splits")).toArray())
                splits << split.toString();
            return splits;
        }
        return {QStringLiteral("(not installed)")};
    }

    // The part names of a plan with a digest of each part's bytes.
    static QStringList describe(const InstallPlan &plan)
    {
        QStringList lines;
        for (const InstallPart &part : plan.parts) {
            QBuffer bytes;
            bytes.open(QIODevice::WriteOnly);
            QString reason;
            // A part whose bytes cannot be copied makes the whole result its single reason, which
            // then fails the comparison visibly.
            if (!ApkSet::copyEntry(part.source, &bytes, &reason))
                return {reason};
            lines << part.name + QLatin1Char(' ')
                    + QString::fromLatin1(QCryptographicHash::hash(bytes.data(), QCryptographicHash::Sha256).toHex());
        }
        // Sorted, so plans holding the same parts in another order still compare equal.
        lines.sort();
        return lines;
    }

    static PackageInstaller::Result install(SimPhone &phone, const InstallPlan &plan)
    {
        // Reads the phone's traits through its serial. A read error comes back as a Result with
        // only problem set, which callers print after reply.
        const PhoneHandle handle{phone.serial(), QString()};
        QString error;
        const PhoneTraits traits = PhoneTraits::read(handle, &error);
        if (!error.isEmpty()) {
            PackageInstaller::Result result;
            result.problem = error;
            return result;
        }
        PackageInstaller installer(handle, traits);
        return installer.install(plan, false, false);
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        // Empty when the file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // NewOnly makes this fail rather than overwrite an existing file; true only when every
        // byte was written.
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

    // An app installed in parts comes back as one .apks holding each part the
    // phone lists; that file reads into the same plan and installs again.
    void setExportedAndInstalledAgain_data()
    {
        QTest::addColumn<QString>("profile");
        for (const QString &profile : SimPhone::profiles())
            QTest::newRow(qPrintable(profile)) << profile;
    }
    void setExportedAndInstalledAgain()
    {
        QFETCH(QString, profile);
        // The set is built on the first row only and reused by later profiles. It holds a base
        // marked splitRequired and four config splits in the splits/base-*.apk layout, and each is
        // checked for bytes before the archive is written.
        if (m_set.isEmpty()) {
            const QString package = QStringLiteral("com.test.parts");
            ApkRecipe base{package, QStringLiteral("分包游戏"), 5, QStringLiteral("5.0"), ApkBuilder::png(8, 8, Qt::green)};
            base.splitRequired = true;
            QList<ZipEntry> entries{fileEntry(QStringLiteral("splits/base-master.apk"), m_builder.build(base))};
            for (const QString &config : {QStringLiteral("arm64_v8a"), QStringLiteral("x86"), QStringLiteral("xxhdpi"), QStringLiteral("zh")}) {
                ApkRecipe split{package, QString(), 5, QStringLiteral("5.0"), QByteArray()};
                split.split = QStringLiteral("config.") + config;
                entries << fileEntry(QStringLiteral("splits/base-%1.apk").arg(config), m_builder.build(split));
            }
            for (const ZipEntry &entry : std::as_const(entries))
                QVERIFY2(!entry.content.isEmpty(), qPrintable(m_builder.error()));
            m_set = m_builder.folder() + QStringLiteral("/parts.apks");
            QVERIFY(writeZip(m_set, entries));
        }
        // The parts a phone of today gets; the older phone takes the same
        // parts from the installer (the queue itself gives such a phone only
        // single APKs).
        PhoneTraits today;
        // This phone takes arm64_v8a (its first processor with a split), xxhdpi (440 is 40 from
        // 480 but 120 from 320) and zh. With the base that makes 4 of the 5 entries, and x86 stays
        // out.
        today.abis = QStringList{QStringLiteral("arm64-v8a"), QStringLiteral("armeabi-v7a")};
        today.density = 440;
        today.locales = QStringList{QStringLiteral("zh-CN")};
        today.sdk = 33;
        QString reason;
        const InstallPlan original = InstallPlanner::plan(m_set, today, &reason);
        QVERIFY2(original.parts.size() == 4, qPrintable(reason));
        QVERIFY(usePhone(profile));
        const QString package = QStringLiteral("com.test.parts");
        // The phone lists the installed config splits; the base is not among them.
        const QStringList splits{QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xxhdpi"), QStringLiteral("config.zh")};
        PackageInstaller::Result result = install(*m_phone, original);
        QVERIFY2(result.status == PackageInstaller::Status::Installed, qPrintable(result.reply + result.problem));
        QCOMPARE(installedSplits(*m_phone, package), splits);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        ApkExportJob job(Phone::instance().handle(), package, QStringLiteral("5.0"), folder.path());
        // exported carries success, a message and the saved path, in that order.
        QSignalSpy exported(&job, &ApkExportJob::exported);
        job.start();
        QVERIFY(exported.wait(60000));
        QVERIFY2(exported.at(0).at(0).toBool(), qPrintable(exported.at(0).at(1).toString()));
        const QString saved = exported.at(0).at(2).toString();
        QCOMPARE(QFileInfo(saved).fileName(), AppManagerRules::exportFileName(package, QStringLiteral("5.0"), QStringLiteral(".apks")));
        // Hidden files and folders are listed too, so the saved set must be the only thing left in
        // the folder.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(saved).fileName()});

        // The saved set is planned again with the same traits; part names and byte digests must
        // match the original plan.
        const InstallPlan again = InstallPlanner::plan(saved, today, &reason);
        QVERIFY2(!again.parts.isEmpty(), qPrintable(reason));
        QCOMPARE(describe(again), describe(original));
        QCOMPARE(again.packageName, original.packageName);

        // Removed before reinstalling, so the install starts from nothing, and again afterwards,
        // so the next row finds the phone without it.
        QVERIFY(m_phone->uninstall(package));
        result = install(*m_phone, again);
        QVERIFY2(result.status == PackageInstaller::Status::Installed, qPrintable(result.reply + result.problem));
        QCOMPARE(installedSplits(*m_phone, package), splits);
        QVERIFY(m_phone->uninstall(package));
    }

    // What the user keeps in the folder under the export's names is never
    // overwritten or deleted, whether it is the APK or its part file.
    void userFilesKept_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("present"); // names made by the user before the export
        QTest::addColumn<QString>("savedAs");
        // chopped(4) strips ".apk", so a name X.apk gives the second choice X (2).apk and the
        // third X (3).apk.
        const QString name = AppManagerRules::exportFileName(QStringLiteral("com.test.export"), QStringLiteral("1.2"));
        const QString second = QStringLiteral("%1 (2).apk").arg(name.chopped(4));
        for (const QString &profile : SimPhone::profiles()) {
            QTest::addRow("%s, nothing there", qPrintable(profile)) << profile << QStringList{} << name;
            // A user's .part file under the first name counts as taken, so the export moves to the
            // second name. With the first name and the second's .part both present, it ends at
            // (3).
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
        // The saved file equals m_apk byte for byte.
        QCOMPARE(contents(folder.filePath(savedAs)), contents(m_apk));
        for (const QString &name : present)
            QCOMPARE(contents(folder.filePath(name)), "the user's own bytes of " + name.toUtf8());
        QStringList expected = present;
        expected << savedAs;
        expected.sort();
        // Sorted by name, the visible files are exactly the user's ones plus the saved one, so no
        // .part of the export remains.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), expected);
    }
};

LUMBRA_TEST_MAIN(TestApkExport)
#include "tst_apkexport.moc"
