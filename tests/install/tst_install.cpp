// Installing into a folder of the program's own and uninstalling exactly what
// the install recorded: a real "cmake --install" into temporary prefixes, and
// the removal rule against records placed in shared folders.
#include "app/paths.h"
#include "window/uninstall.h"
#include "support/ports.h"
#include "support/testmain.h"
#include "support/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using lumbra::test::readText;
using lumbra::test::writeText;

namespace {

// Builds a tree from entries: "path" a file, "path/" a folder, "path -> target"
// a symbolic link. "~" stands for the test's home, "@" for root.
QString expand(QString path, const QString &root)
{
    // Only a leading "~" becomes the test's home, while every "@" anywhere becomes root: with root
    // "/tmp/r", "@/opt/bin" turns into "/tmp/r/opt/bin" and "~/bin" into the home followed by
    // "/bin".
    if (path.startsWith(QLatin1Char('~')))
        path.replace(0, 1, lumbra::test::testHome());
    path.replace(QLatin1Char('@'), root);
    return path;
}

// Entries are made in list order, and a link's target is written as given, so a link may point at
// something made later or at nothing at all.
void makeTree(const QStringList &entries, const QString &root)
{
    for (const QString &entry : entries) {
        // The test is "arrow > 0", not ">= 0", so an entry that starts with " -> " is taken as a
        // file name rather than as a link with no name.
        const int arrow = entry.indexOf(QStringLiteral(" -> "));
        if (arrow > 0) {
            const QString link = expand(entry.left(arrow), root);
            // The link's parent folder is made first because QFile::link makes no folders of its
            // own.
            QDir().mkpath(QFileInfo(link).path());
            // The target starts 4 characters after the arrow, skipping " -> " itself.
            QVERIFY(QFile::link(expand(entry.mid(arrow + 4), root), link));
        } else if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(expand(entry, root)));
        } else {
            writeText(expand(entry, root), QStringLiteral("x"));
        }
    }
}

// QFileInfo::exists follows a link, so without the isSymLink check a link to a missing target
// would count as removed.
bool exists(const QString &path)
{
    // A dangling link exists too.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // "adb kill-server" of the uninstall reaches no real server.
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(lumbra::test::freePort()));
    // The offscreen platform lets the installed program start with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void installAndUninstall_data();
    void installAndUninstall();
    void removalRule_data();
    void removalRule();
    void dataFolderKeepsUserFiles_data();
    void dataFolderKeepsUserFiles();
};

void TestInstall::installAndUninstall_data()
{
    QTest::addColumn<QString>("prefix");
    // This prefix lies in the test's home and outlives the temporary root, so the uninstall must
    // leave it exactly as the user's other tools had it.
    QTest::newRow("~/.local, beside the user's other tools") << QStringLiteral("~/.local");
    // This prefix is a fresh folder inside the temporary root.
    QTest::newRow("a prefix of its own") << QStringLiteral("@/opt");
}

// The real install step, then the installed program's own "-uninst" started
// through the link in bin/: the user's other files in the shared folders stay.
void TestInstall::installAndUninstall()
{
    QFETCH(QString, prefix);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Each row's prefix is expanded against this row's temporary root.
    prefix = expand(prefix, root.path());
    // The user's screenshots and downloaded APKs in their default folders
    // inside the data folder, beside the program's own files.
    const QString data = QDir::cleanPath(dataFolder());
    const QStringList userFiles = {data + QStringLiteral("/download/mine.apk"), data + QStringLiteral("/app_image/shot.png")};
    const QStringList ownFiles = {data + QStringLiteral("/AppItemFormApps-2453689"), data + QStringLiteral("/debuglog.txt"),
                                  data + QStringLiteral("/cache/icon.png")};
    for (const QString &path : userFiles + ownFiles)
        writeText(path, QStringLiteral("x"));
    // These foreign files are made before the install, in the very folders the install writes
    // into, and must still read "not ours" at the end.
    const QStringList others = {prefix + QStringLiteral("/bin/other-tool"), prefix + QStringLiteral("/lib/other/x"),
                                prefix + QStringLiteral("/share/applications/other.desktop")};
    for (const QString &path : others)
        writeText(path, QStringLiteral("not ours"));

    QProcess install;
    // Merged channels put both of cmake's output streams into the failure message below.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // This is a real install of the build folder into the row's prefix, given up to two minutes.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(LUMBRA_BINARY_DIR),
                                            QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    const QString home = prefix + QStringLiteral("/lib/lumbra");
    QVERIFY(QFileInfo(home + QStringLiteral("/lumbra")).isExecutable());
    QCOMPARE(QFileInfo(prefix + QStringLiteral("/bin/lumbra")).symLinkTarget(), home + QStringLiteral("/lumbra"));
    QVERIFY(QFileInfo(home + QStringLiteral("/tools/adb")).isSymLink());
    // No record is left in bin/, where the earlier layout kept it: the record now sits in the
    // program's home.
    QVERIFY(!exists(prefix + QStringLiteral("/bin/lumbra.installed")));
    // The record is read back with the same parser the uninstall uses.
    const Uninstall::InstallRecord record =
        Uninstall::parseRecord(readText(home + QLatin1Char('/') + QLatin1String(Uninstall::markerName)).toUtf8());
    QVERIFY(record.files.contains(home + QStringLiteral("/lumbra")));
    QVERIFY(record.files.contains(prefix + QStringLiteral("/bin/lumbra")));
    QVERIFY(record.files.contains(prefix + QStringLiteral("/share/applications/lumbra.desktop")));
    // Only the program's home and its tools folder are claimed as created, in this order: bin/ and
    // share/ existed before and are never listed.
    QCOMPARE(record.folders, (QStringList{home, home + QStringLiteral("/tools")}));

    QProcess uninstall;
    uninstall.setProcessEnvironment(childEnvironment());
    // The uninstall is started through the link in bin/, as a user would start it, with the adb
    // port and display set by childEnvironment.
    uninstall.start(prefix + QStringLiteral("/bin/lumbra"), {QStringLiteral("-uninst")});
    QVERIFY(uninstall.waitForFinished(60000));
    QCOMPARE(uninstall.exitCode(), 0);
    const QString said = QString::fromUtf8(uninstall.readAllStandardOutput());
    for (const QString &path : userFiles) {
        QCOMPARE(readText(path), QStringLiteral("x"));
        // The output names the folder that holds each kept file, by canonical path, so a home
        // reached through a link still matches.
        QVERIFY2(said.contains(QFileInfo(QFileInfo(path).path()).canonicalFilePath()), qPrintable(said));
        // The kept file is removed here so the next row finds the data folder empty.
        QVERIFY(QFile::remove(path));
    }
    // The notice names both kinds of kept files, screenshots and install packages.
    QVERIFY2(said.contains(QStringLiteral("截图")) && said.contains(QStringLiteral("安装包")), qPrintable(said));
    for (const QString &path : ownFiles)
        QVERIFY2(!exists(path), qPrintable(path));

    QVERIFY(!exists(home));
    QVERIFY(!exists(prefix + QStringLiteral("/bin/lumbra")));
    QVERIFY(!exists(prefix + QStringLiteral("/share/applications/lumbra.desktop")));
    QVERIFY(!exists(prefix + QStringLiteral("/share/icons/hicolor/256x256/apps/lumbra.png")));
    for (const QString &path : others)
        QCOMPARE(readText(path), QStringLiteral("not ours"));
    // The lib folder stays because the foreign lib/other/x is still inside it.
    QVERIFY(QFileInfo(prefix + QStringLiteral("/lib")).isDir());
}

void TestInstall::removalRule_data()
{
    // programFolder is where the record is written. A null record writes no record at all. gone
    // and kept list paths checked after the removal.
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");

    // An earlier-format record has no "file" or "folder" lines; only the record itself goes, and
    // the listed program stays.
    QTest::newRow("~/.local/bin with the marker of the earlier layout")
        << "~/.local/bin" << QStringList{"~/.local/bin/lumbra", "~/.local/bin/other-tool", "~/.local/bin/sub/x"}
        << "lumbra\n" << QStringList{"~/.local/bin/lumbra.installed"}
        << QStringList{"~/.local/bin/lumbra", "~/.local/bin/other-tool", "~/.local/bin/sub/x", "~/.local/bin"};
    // The folder is claimed as created but holds another tool, so only the recorded file goes.
    QTest::newRow("~/.local/bin claimed as created")
        << "~/.local/bin" << QStringList{"~/.local/bin/lumbra", "~/.local/bin/other-tool"}
        << "file ~/.local/bin/lumbra\nfolder ~/.local/bin\n" << QStringList{"~/.local/bin/lumbra"}
        << QStringList{"~/.local/bin/other-tool", "~/.local/bin"};
    // The folder is claimed as created and left empty, yet it still stays.
    QTest::newRow("~/bin claimed as created, empty afterwards")
        << "~/bin" << QStringList{"~/bin/lumbra"} << "file ~/bin/lumbra\nfolder ~/bin\n"
        << QStringList{"~/bin/lumbra"} << QStringList{"~/bin"};
    // Both recorded files go. The bin folder stays because it holds a foreign file, and tools
    // stays as well, even though it is emptied.
    QTest::newRow("/opt/bin claimed as created")
        << "@/opt/bin" << QStringList{"@/opt/bin/lumbra", "@/opt/bin/tools/adb", "@/opt/bin/other"}
        << "file @/opt/bin/lumbra\nfile @/opt/bin/tools/adb\nfolder @/opt/bin/tools\nfolder @/opt/bin\n"
        << QStringList{"@/opt/bin/lumbra", "@/opt/bin/tools/adb"}
        << QStringList{"@/opt/bin/other", "@/opt/bin", "@/opt/bin/tools"};
    // The record claims the test's home as created and lists a file in it. The program folder goes
    // whole, while the home and that file stay.
    QTest::newRow("the home claimed as created")
        << "@/p/lib/lumbra" << QStringList{"@/p/lib/lumbra/lumbra", "~/keep"}
        << "file @/p/lib/lumbra/lumbra\nfile ~/keep\nfolder ~\nfolder @/p/lib/lumbra\n"
        << QStringList{"@/p/lib/lumbra"} << QStringList{"~/keep", "~"};
    // tools/adb links outside the tree, and outside/keep survives, so the link is removed, not
    // followed. The bin link into the program folder goes, and the foreign bin file and lib stay.
    QTest::newRow("own folder")
        << "@/p/lib/lumbra"
        << QStringList{"@/p/lib/lumbra/lumbra", "@/p/lib/lumbra/tools/adb -> @/outside", "@/outside/keep",
                       "@/p/bin/lumbra -> ../lib/lumbra/lumbra", "@/p/bin/other", "@/p/lib/lumbra/tools/fastboot"}
        << "file @/p/lib/lumbra/lumbra\nfile @/p/lib/lumbra/tools/adb\nfile @/p/lib/lumbra/tools/fastboot\n"
           "file @/p/bin/lumbra\nfolder @/p/lib/lumbra\nfolder @/p/lib/lumbra/tools\n"
        << QStringList{"@/p/lib/lumbra", "@/p/bin/lumbra"}
        << QStringList{"@/outside/keep", "@/p/bin/other", "@/p/lib"};
    // A file missing from the record stays while the recorded program goes.
    QTest::newRow("own folder with a file the install did not write")
        << "@/p/lib/lumbra" << QStringList{"@/p/lib/lumbra/lumbra", "@/p/lib/lumbra/notes.txt"}
        << "file @/p/lib/lumbra/lumbra\nfolder @/p/lib/lumbra\n" << QStringList{"@/p/lib/lumbra/lumbra"}
        << QStringList{"@/p/lib/lumbra/notes.txt"};
    // These cases are a folder named as a file, paths climbing with "..", a relative path and an
    // outside path. Nothing is removed, not even the claimed folder, which still holds data/x.
    QTest::newRow("folders, climbing, relative and outside paths named as files")
        << "@/p/lib/lumbra"
        << QStringList{"@/p/lib/lumbra/lumbra", "@/p/lib/lumbra/data/x", "@/p/keep", "@/outside/keep", "@/p/bin/lumbra"}
        << "file @/p/lib/lumbra/data\nfile @/p/lib/lumbra/../../keep\nfile lumbra\nfile @/outside/keep\n"
           "file @/p/lib/lumbra/tools/../../../bin/lumbra\nfolder @/p/lib/lumbra\n"
        << QStringList{}
        << QStringList{"@/p/lib/lumbra/data/x", "@/p/keep", "@/outside/keep", "@/p/lib/lumbra/lumbra", "@/p/bin/lumbra"};
    // A null QString, unlike an empty one, makes removalRule write no record at all.
    QTest::newRow("no record") << "@/p/lib/lumbra" << QStringList{"@/p/lib/lumbra/lumbra"} << QString()
                               << QStringList{} << QStringList{"@/p/lib/lumbra/lumbra"};
}

void TestInstall::removalRule()
{
    QFETCH(QString, programFolder);
    QFETCH(QStringList, tree);
    QFETCH(QString, record);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = lumbra::test::testHome();
    makeTree(tree, root.path());
    if (!record.isNull()) {
        // Every "~" is replaced here, not just a leading one as in expand, so lines such as
        // "folder ~" expand too.
        record.replace(QLatin1Char('~'), home);
        writeText(expand(programFolder, root.path()) + QLatin1Char('/') + QLatin1String(Uninstall::markerName),
                  record.replace(QLatin1Char('@'), root.path()));
    }

    Uninstall::removeInstalled(expand(programFolder, root.path()));

    for (const QString &path : gone)
        QVERIFY2(!exists(expand(path, root.path())), qPrintable(path));
    for (const QString &path : kept)
        QVERIFY2(exists(expand(path, root.path())), qPrintable(path));
    // The home is shared by the rows: leave it as it was.
    for (const QString &folder : {QStringLiteral("/.local/bin"), QStringLiteral("/bin"), QStringLiteral("/keep")})
        Uninstall::removeTree(home + folder);
}

void TestInstall::dataFolderKeepsUserFiles_data()
{
    // keep holds the folders passed as the user's. reported holds the folders the call must return
    // as still holding the user's files.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("keep");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("reported");

    // The kept folders keep everything inside them, a subfolder included, while the rest of the
    // data folder goes.
    QTest::newRow("screenshots and APKs in the default folders")
        << QStringList{"@/data/settings.ini", "@/data/cache/icon.png", "@/data/download/a.apk",
                       "@/data/download/sub/b.apk", "@/data/app_image/shot.png"}
        << QStringList{"@/data/download", "@/data/app_image"}
        << QStringList{"@/data/settings.ini", "@/data/cache"}
        << QStringList{"@/data/download/a.apk", "@/data/download/sub/b.apk", "@/data/app_image/shot.png"}
        << QStringList{"@/data/download", "@/data/app_image"};
    // Once the kept folders are empty, the whole data folder goes and nothing is reported.
    QTest::newRow("empty folders of the user's go with the rest")
        << QStringList{"@/data/download/", "@/data/app_image/", "@/data/x"}
        << QStringList{"@/data/download", "@/data/app_image"} << QStringList{"@/data"} << QStringList{}
        << QStringList{};
    // The link is deleted as a link: the folder it points at keeps its file and is not reported.
    QTest::newRow("a link in place of a kept folder is removed, not followed")
        << QStringList{"@/data/download -> @/outside", "@/outside/keep", "@/data/x"}
        << QStringList{"@/data/download"} << QStringList{"@/data/download", "@/data/x"}
        << QStringList{"@/outside/keep"} << QStringList{};
    // A kept folder outside the data folder is left alone and not reported. download is not on the
    // keep list, so it goes.
    QTest::newRow("folders chosen elsewhere are not in the walk")
        << QStringList{"@/data/download/a.apk", "@/pictures/shot.png"}
        << QStringList{"@/pictures", "@/data/app_image"} << QStringList{"@/data/download"}
        << QStringList{"@/pictures/shot.png"} << QStringList{};
}

void TestInstall::dataFolderKeepsUserFiles()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, keep);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, reported);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    makeTree(tree, root.path());
    for (QString &path : keep)
        path = expand(path, root.path());
    QStringList left = Uninstall::removeDataFolder(root.path() + QStringLiteral("/data"), keep);
    for (QString &path : reported)
        path = expand(path, root.path());
    // Both lists are sorted, so the comparison ignores the order the folders come back in.
    left.sort();
    reported.sort();
    QCOMPARE(left, reported);
    for (const QString &path : gone)
        QVERIFY2(!exists(expand(path, root.path())), qPrintable(path));
    for (const QString &path : kept)
        QVERIFY2(exists(expand(path, root.path())), qPrintable(path));

    const QString notice = Uninstall::keptFilesNotice({QStringLiteral("/a/shots")}, {QStringLiteral("/a/apks")});
    QVERIFY(notice.contains(QStringLiteral("截图：/a/shots")));
    QVERIFY(notice.contains(QStringLiteral("下载的安装包：/a/apks")));
    // With no folders of either kind, the notice is empty.
    QVERIFY(Uninstall::keptFilesNotice({}, {}).isEmpty());
}

LUMBRA_TEST_MAIN(TestInstall)
#include "tst_install.moc"
