// When the private data folder cannot be made, a fresh temporary one is used
// for this start only: folders inside it are not stored for later starts, and
// stored folders are checked before they are used.
#include "app/downloadsettings.h"
#include "app/paths.h"
#include "support/testmain.h"
#include "support/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QString earlierTemporaryFolder()
{
    return QDir::tempPath() + QStringLiteral("/qmx-") + QString::number(::getuid()) + QStringLiteral("-EARLIER");
}

QString folderOf(const QString &path)
{
    return QDir::cleanPath(path);
}

} // namespace

class TestTemporaryDataFolder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        // A file where the data folder belongs: it cannot be made.
        lumbra::test::writeText(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/qmx"), QStringLiteral("x"));
        // What an earlier start in the same plight stored, in a folder that
        // someone else has since made anew in the shared temporary area.
        QVERIFY(QDir().mkpath(earlierTemporaryFolder()));
        QFile::setPermissions(earlierTemporaryFolder(), QFileDevice::Permissions(0x7777));
        QSettings store;
        store.setValue(QStringLiteral("download"), earlierTemporaryFolder() + QStringLiteral("/download"));
        // A screenshot folder that anyone may write to.
        QVERIFY(m_root.isValid());
        const QString open = m_root.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        QFile::setPermissions(open, QFileDevice::Permissions(0x7777));
        store.setValue(QStringLiteral("imagePath"), open);
    }
    void cleanupTestCase() { QDir(earlierTemporaryFolder()).removeRecursively(); }

    void theDataFolderIsTemporary()
    {
        QVERIFY2(dataFolder().startsWith(QDir::tempPath() + QStringLiteral("/qmx-")), qPrintable(dataFolder()));
        QVERIFY(isInTemporaryDataFolder(dataFilePath(QStringLiteral("download"))));
        QVERIFY(isPrivateFolder(folderOf(dataFolder())));
    }

    void unsafeStoredFoldersAreNotUsed()
    {
        const DownloadSettings *settings = DownloadSettings::instance();
        QCOMPARE(settings->downloadPath, dataFilePath(QStringLiteral("download")));
        QCOMPARE(settings->imagePath, dataFilePath(QStringLiteral("app_image")));
        QVERIFY(QFileInfo(settings->downloadPath).isDir());
        QVERIFY(!QFileInfo::exists(earlierTemporaryFolder() + QStringLiteral("/download")));
    }

    void temporaryFoldersAreNotStored()
    {
        DownloadSettings::instance()->save();
        QSettings store;
        QVERIFY(!store.contains(QStringLiteral("download")));
        QVERIFY(!store.contains(QStringLiteral("imagePath")));
        // A folder of the user's own choosing outside it is stored as usual.
        const QString chosen = m_root.filePath(QStringLiteral("shots"));
        DownloadSettings::instance()->setImagePath(chosen);
        QCOMPARE(QSettings().value(QStringLiteral("imagePath")).toString(), chosen);
        QVERIFY(!QSettings().contains(QStringLiteral("download")));
    }

    void storedFolderRule_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("used");
        QTest::newRow("own folder") << "own" << 0x700 << true;
        QTest::newRow("own folder others may read") << "own" << 0x755 << true;
        QTest::newRow("missing, inside an own folder") << "own/new" << 0x700 << true;
        QTest::newRow("anyone may write") << "own" << 0x777 << false;
        QTest::newRow("missing, inside a folder anyone may write") << "own/new" << 0x777 << false;
        QTest::newRow("inside an earlier temporary data folder") << "@" << 0x700 << false;
        QTest::newRow("empty") << "" << 0x700 << false;
    }
    void storedFolderRule()
    {
        QFETCH(QString, stored);
        QFETCH(int, mode);
        QFETCH(bool, used);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString own = root.filePath(QStringLiteral("own"));
        QVERIFY(QDir().mkpath(own));
        QFile::setPermissions(own, QFileDevice::Permissions(mode));
        QString path = stored == QLatin1String("@") ? earlierTemporaryFolder() + QStringLiteral("/shots")
                       : stored.isEmpty()             ? QString()
                                                      : root.filePath(stored);
        const QString fallback = root.filePath(QStringLiteral("default"));
        const QString chosen = storedFolderOrDefault(path, fallback);
        QCOMPARE(chosen, used ? path : fallback);
        QVERIFY(QFileInfo(chosen).isDir());
    }
};

LUMBRA_TEST_MAIN(TestTemporaryDataFolder)
#include "tst_temporarydatafolder.moc"
