// The Debian package this build makes (the package_build fixture runs cpack
// first): its control fields, its files unpacked into a scratch root with
// "dpkg-deb -x", the program started from there, and what lintian,
// appstreamcli and update-mime-database say of it.
#include "packagerun.h"
#include "support/testmain.h"
#include "support/textfile.h"

#include "app/logging.h"
#include "platform/apkassociation.h"
#include "platform/autostart.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <unistd.h>

using lumbra::test::programEnvironment;
using lumbra::test::readText;
using lumbra::test::runTool;
using lumbra::test::ToolResult;
using lumbra::test::writeText;

namespace {

const QString debFile = QStringLiteral(LUMBRA_DEB_FILE);
const QString version = QStringLiteral(LUMBRA_PROJECT_VERSION);

QString controlField(const QString &name)
{
    const ToolResult r = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), debFile, name}, 60000);
    return r.finished && r.exitCode == 0 ? r.out.trimmed() : QString();
}

// The package names a relationship field lists (alternatives included, versions dropped).
QSet<QString> packageNames(const QString &field)
{
    QSet<QString> names;
    for (const QString &alternatives : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        for (QString name : alternatives.split(QLatin1Char('|'))) {
            name = name.trimmed();
            const int bracket = name.indexOf(QLatin1Char('('));
            if (bracket >= 0)
                name = name.left(bracket).trimmed();
            if (!name.isEmpty())
                names << name.section(QLatin1Char(':'), 0, 0);
        }
    }
    return names;
}

// Every path below root with what it is, links with their targets.
QStringList treeListing(const QString &root)
{
    QStringList listing;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString line = info.filePath().mid(root.size());
        if (info.isSymLink())
            line += QLatin1String(" -> ") + info.symLinkTarget();
        else if (info.isFile())
            line += QLatin1Char(' ') + QString::number(info.size());
        listing << line;
    }
    listing.sort();
    return listing;
}

// What a symbolic link says, unresolved.
QString linkText(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(n)));
}

QString nativeArchitecture()
{
    return runTool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}, 30000).out.trimmed();
}

} // namespace

class TestDebianPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void controlFields();
    void relationships_data();
    void relationships();
    void files_data();
    void files();
    void icons_data();
    void icons();
    void toolLinks_data();
    void toolLinks();
    void desktopEntry();
    void versionWithoutDisplay();
    void packageCountsAsInstalled();
    void uninstLeavesEverythingToThePackageManager();
    void lintianReportsNoError();
    void appstreamMetadataValidates();
    void mimeTypesRegister();

private:
    QString inRoot(const QString &path) const { return m_root.path() + path; }

    QTemporaryDir m_root;
};

void TestDebianPackage::initTestCase()
{
    QVERIFY2(QFileInfo(debFile).isFile(), qPrintable(debFile + QStringLiteral(" is missing: the package_build fixture makes it")));
    QVERIFY(m_root.isValid());
    const ToolResult r = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), debFile, m_root.path()}, 120000);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));
}

void TestDebianPackage::controlFields()
{
    QCOMPARE(QFileInfo(debFile).fileName(),
             QStringLiteral("lumbra_%1_%2.deb").arg(version, nativeArchitecture()));
    QCOMPARE(controlField(QStringLiteral("Package")), QStringLiteral("lumbra"));
    QCOMPARE(controlField(QStringLiteral("Version")), version);
    QCOMPARE(controlField(QStringLiteral("Architecture")), nativeArchitecture());
}

void TestDebianPackage::relationships_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("package");
    // The tools the program runs, and what dpkg-shlibdeps finds it linked with.
    for (const char *tool : {"adb", "aapt", "fastboot", "busybox-static"})
        QTest::newRow(tool) << "Depends" << tool;
    for (const char *library : {"libqt6core6", "libqt6widgets6", "libqt6webenginecore6", "libquazip1-qt6-1", "libc6"})
        QTest::newRow(library) << "Depends" << library;
    QTest::newRow("pkexec") << "Recommends" << "pkexec";
}

void TestDebianPackage::relationships()
{
    QFETCH(QString, field);
    QFETCH(QString, package);
    const QString value = controlField(field);
    QVERIFY2(packageNames(value).contains(package), qPrintable(field + QStringLiteral(": ") + value));
    // A recommendation only: the program runs without it.
    if (field == QLatin1String("Recommends"))
        QVERIFY(!packageNames(controlField(QStringLiteral("Depends"))).contains(package));
}

void TestDebianPackage::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("program") << "/usr/lib/lumbra/lumbra";
    QTest::newRow("package marker") << "/usr/lib/lumbra/lumbra.dpkg";
    QTest::newRow("desktop entry") << "/usr/share/applications/lumbra.desktop";
    QTest::newRow("AppStream metadata") << "/usr/share/metainfo/cn.qmx.lumbra.metainfo.xml";
    QTest::newRow("MIME types") << "/usr/share/mime/packages/lumbra.xml";
    QTest::newRow("udev rule") << "/usr/lib/udev/rules.d/51-lumbra-adb.rules";
    QTest::newRow("copyright") << "/usr/share/doc/lumbra/copyright";
    QTest::newRow("changelog") << "/usr/share/doc/lumbra/changelog.gz";
    QTest::newRow("manual page") << "/usr/share/man/man1/lumbra.1.gz";
}

void TestDebianPackage::files()
{
    QFETCH(QString, path);
    const QFileInfo info(inRoot(path));
    QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
    QVERIFY(info.size() > 0);
    if (path == QLatin1String("/usr/lib/lumbra/lumbra")) {
        QVERIFY(info.isExecutable());
        // /usr/bin/lumbra is a relative link to it.
        QCOMPARE(QFile::symLinkTarget(inRoot(QStringLiteral("/usr/bin/lumbra"))), info.filePath());
        QCOMPARE(linkText(inRoot(QStringLiteral("/usr/bin/lumbra"))), QStringLiteral("../lib/lumbra/lumbra"));
        // The record of a "cmake --install" would make "-uninst" delete
        // files that dpkg owns.
        QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("/usr/lib/lumbra/lumbra.installed"))));
    }
}

void TestDebianPackage::icons_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestDebianPackage::icons()
{
    QFETCH(int, size);
    const QImage icon(inRoot(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/lumbra.png").arg(size)));
    QCOMPARE(icon.size(), QSize(size, size));
}

void TestDebianPackage::toolLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("systemPath");
    QTest::addColumn<QString>("package");
    QTest::newRow("adb") << "adb" << "/usr/bin/adb" << "adb";
    QTest::newRow("aapt") << "aapt" << "/usr/bin/aapt" << "aapt";
    QTest::newRow("fastboot") << "fastboot" << "/usr/bin/fastboot" << "fastboot";
    QTest::newRow("busybox") << "busybox" << "/bin/busybox" << "busybox-static";
    const QHash<QString, QString> abiOf = {{"amd64", "x86_64"}, {"i386", "x86"}, {"arm64", "arm64-v8a"},
                                           {"armhf", "armeabi-v7a"}};
    const QString abi = abiOf.value(nativeArchitecture());
    if (!abi.isEmpty())
        QTest::newRow("busybox for this processor") << "busybox-" + abi << "/bin/busybox" << "busybox-static";
}

// Each link in tools/ points, within the unpacked tree, to where a package
// the control file depends on puts the tool.
void TestDebianPackage::toolLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, systemPath);
    QFETCH(QString, package);
    const QString linkPath = inRoot(QStringLiteral("/usr/lib/lumbra/tools/") + link);
    const QFileInfo info(linkPath);
    QVERIFY2(info.isSymLink(), qPrintable(linkPath));
    const QString target = linkText(linkPath);
    const QString resolved = target.startsWith(QLatin1Char('/')) ? m_root.path() + target
                                                                 : QDir::cleanPath(info.path() + QLatin1Char('/') + target);
    QCOMPARE(resolved, inRoot(systemPath));
    // The tool is there once the package's dependencies are installed.
    QVERIFY(packageNames(controlField(QStringLiteral("Depends"))).contains(package));
    const ToolResult owner = runTool(QStringLiteral("dpkg"), {QStringLiteral("-S"), systemPath}, 60000);
    QVERIFY2(owner.finished && owner.exitCode == 0, qPrintable(owner.err));
    QCOMPARE(owner.out.section(QLatin1Char(':'), 0, 0).trimmed(), package);
    QVERIFY(QFileInfo(systemPath).isExecutable());
}

void TestDebianPackage::desktopEntry()
{
    const QString entry = readText(inRoot(QStringLiteral("/usr/share/applications/lumbra.desktop")));
    QVERIFY(entry.contains(QStringLiteral("\nExec=lumbra %F\n")));
    QVERIFY(entry.contains(QStringLiteral("\nIcon=lumbra\n")));
    const QRegularExpressionMatch mime = QRegularExpression(QStringLiteral("\nMimeType=([^\n]*)\n")).match(entry);
    QVERIFY(mime.hasMatch());
    const QStringList types = mime.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char *type : {"application/vnd.android.package-archive", "application/x-xapk", "application/x-apks",
                             "application/x-apkm"})
        QVERIFY2(types.contains(QLatin1String(type)), type);
    // The three archive types are the package's own: it defines them.
    const QString defined = readText(inRoot(QStringLiteral("/usr/share/mime/packages/lumbra.xml")));
    for (const QString &type : types) {
        if (type != QLatin1String(ApkAssociation::mimeType))
            QVERIFY2(defined.contains(QStringLiteral("type=\"%1\"").arg(type)), qPrintable(type));
    }
}

// "--version" from the unpacked tree, started through /usr/bin/lumbra: the
// links hold and the program loads. It needs no display and leaves the
// running instance's log alone.
void TestDebianPackage::versionWithoutDisplay()
{
    writeText(debugLogPath(), QStringLiteral("a running instance's log\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const ToolResult r = runTool(inRoot(QStringLiteral("/usr/bin/lumbra")), {QStringLiteral("--version")}, 60000, env);
    QVERIFY2(r.finished, qPrintable(r.err));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("lumbra %1\n").arg(version));
    QCOMPARE(readText(debugLogPath()), QStringLiteral("a running instance's log\n"));
}

// A packaged program is an installed one: "-setup" applies the stored
// options (both on by default), which a run from a build tree would not.
void TestDebianPackage::packageCountsAsInstalled()
{
    QFile::remove(Autostart::entryPath());
    QFile::remove(ApkAssociation::mimeappsPath());
    const QString program = inRoot(QStringLiteral("/usr/lib/lumbra/lumbra"));
    const ToolResult r = runTool(inRoot(QStringLiteral("/usr/bin/lumbra")), {QStringLiteral("-setup")}, 60000,
                                 programEnvironment());
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));
    const QString entry = readText(Autostart::entryPath());
    QVERIFY2(entry.contains(QStringLiteral("Hidden=false")), qPrintable(entry));
    QVERIFY2(entry.contains(program), qPrintable(entry));
    QCOMPARE(ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()),
                                                QLatin1String(ApkAssociation::mimeType)),
             QLatin1String(ApkAssociation::desktopId) + QLatin1Char(';'));
    // Both entries outlive the package in the user's home: they name the
    // program as the one to try, so that a desktop skips them once it is gone.
    for (const QString &path : {Autostart::entryPath(), ApkAssociation::desktopEntryPath()})
        QVERIFY2(readText(path).contains(QStringLiteral("\nTryExec=") + program + QLatin1Char('\n')), qPrintable(path));
}

// "-uninst" of a packaged program says how the package manager removes it and
// removes nothing: not the program's files, not the user's data.
void TestDebianPackage::uninstLeavesEverythingToThePackageManager()
{
    const QStringList before = treeListing(m_root.path());
    QVERIFY(before.size() > 20);
    const QString keep = QFileInfo(debugLogPath()).path() + QStringLiteral("/keep.txt");
    writeText(keep, QStringLiteral("the user's"));
    const ToolResult r = runTool(inRoot(QStringLiteral("/usr/bin/lumbra")), {QStringLiteral("-uninst")}, 90000,
                                 programEnvironment());
    QVERIFY2(r.finished, qPrintable(r.err));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("sudo apt remove lumbra")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("软件包管理器")), qPrintable(r.err));
    QCOMPARE(treeListing(m_root.path()), before);
    QCOMPARE(readText(keep), QStringLiteral("the user's"));
}

void TestDebianPackage::lintianReportsNoError()
{
    const ToolResult r =
        runTool(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), debFile}, 600000);
    QVERIFY2(r.finished, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList errors;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("E: ")))
            errors << line;
        else
            qInfo("lintian: %s", qPrintable(line));
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    // Exit status 2 is a run that could not check the package.
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.err));
}

void TestDebianPackage::appstreamMetadataValidates()
{
    const QString metainfo = inRoot(QStringLiteral("/usr/share/metainfo/cn.qmx.lumbra.metainfo.xml"));
    // Without the network: the screenshots' addresses are checked for form only.
    const ToolResult r =
        runTool(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, 120000);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
    const QString text = readText(metainfo);
    QVERIFY(text.contains(QStringLiteral("<launchable type=\"desktop-id\">lumbra.desktop</launchable>")));
    QVERIFY(text.contains(QStringLiteral("<name xml:lang=\"zh_CN\">")));
    QVERIFY(text.contains(QStringLiteral("<release version=\"%1\"").arg(version)));
    // Every screenshot the README shows in the metadata, by file name.
    for (const char *shot : {"screenshot-main-window.png", "screenshot-market-page.png", "screenshot-install-queue.png",
                             "screenshot-app-manager.png"})
        QVERIFY2(text.contains(QLatin1String(shot) + QStringLiteral("</image>")), shot);
}

// The shared MIME database takes the package's types: each archive's name
// pattern leads to its type.
void TestDebianPackage::mimeTypesRegister()
{
    QTemporaryDir mime;
    QVERIFY(mime.isValid());
    QVERIFY(QDir().mkpath(mime.filePath(QStringLiteral("packages"))));
    QVERIFY(QFile::copy(inRoot(QStringLiteral("/usr/share/mime/packages/lumbra.xml")),
                        mime.filePath(QStringLiteral("packages/lumbra.xml"))));
    const ToolResult r = runTool(QStringLiteral("update-mime-database"), {mime.path()}, 120000);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("arning")), qPrintable(r.err));
    const QString globs = readText(mime.filePath(QStringLiteral("globs2")));
    for (const char *glob : {"application/x-xapk:*.xapk", "application/x-apks:*.apks", "application/x-apkm:*.apkm"})
        QVERIFY2(globs.contains(QLatin1String(glob)), qPrintable(globs));
}

LUMBRA_TEST_MAIN(TestDebianPackage)
#include "tst_debianpackage.moc"
