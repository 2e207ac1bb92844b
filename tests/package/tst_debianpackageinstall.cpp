// The package on this machine's own dpkg: install, remove and purge, as root
// only (CI runs the suite as root). The machine is left as it was: the test
// runs only where lumbra is not installed, and purges it on every way out
// (the package_install_cleanup test purges it too should this one be killed).
#include "packagerun.h"
#include "support/testmain.h"
#include "support/textfile.h"

#include "platform/apkassociation.h"
#include "platform/autostart.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <unistd.h>

using lumbra::test::programEnvironment;
using lumbra::test::readText;
using lumbra::test::runTool;
using lumbra::test::ToolResult;
using lumbra::test::writeText;

namespace {

const QString debFile = QStringLiteral(LUMBRA_DEB_FILE);
const QString version = QStringLiteral(LUMBRA_PROJECT_VERSION);
// Says that this test installed the package, for the cleanup test.
const QString installedFlag = QStringLiteral(LUMBRA_DEB_INSTALLED_FLAG);
// dpkg runs the triggers of the MIME, desktop and icon databases: generous.
constexpr int dpkgLimitMs = 300000;

// dpkg's status of lumbra ("install ok installed", ...); empty when it knows none.
QString packageStatus()
{
    const ToolResult r = runTool(QStringLiteral("dpkg-query"),
                                 {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("lumbra")}, 60000);
    return r.finished && r.exitCode == 0 ? r.out.trimmed() : QString();
}

ToolResult dpkg(const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return runTool(QStringLiteral("dpkg"), arguments, dpkgLimitMs, env);
}

bool isLocked(const ToolResult &r)
{
    return r.err.contains(QStringLiteral("lock")) && r.err.contains(QStringLiteral("another process"));
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

class TestDebianPackageInstall : public QObject
{
    Q_OBJECT
private slots:
    void installRemovePurge();
};

void TestDebianPackageInstall::installRemovePurge()
{
    QVERIFY2(QFileInfo(debFile).isFile(), qPrintable(debFile + QStringLiteral(" is missing: the package_build fixture makes it")));
    if (::geteuid() != 0)
        QSKIP("installing a package into the system needs root; CI runs the suite as root");
    const QString before = packageStatus();
    if (!before.isEmpty() && !before.endsWith(QLatin1String("not-installed")))
        QSKIP(qPrintable(QStringLiteral("lumbra is already known to dpkg here (%1): the test would replace or remove "
                                        "that copy")
                             .arg(before)));

    writeText(installedFlag, QStringLiteral("lumbra\n"));
    auto purge = qScopeGuard([] {
        if (!packageStatus().isEmpty())
            dpkg({QStringLiteral("--purge"), QStringLiteral("lumbra")});
        if (packageStatus().isEmpty() || packageStatus().endsWith(QLatin1String("not-installed")))
            QFile::remove(installedFlag);
    });

    const ToolResult install = dpkg({QStringLiteral("--install"), debFile});
    if (isLocked(install))
        QSKIP(qPrintable(QStringLiteral("dpkg is busy with another program: ") + install.err));
    QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.out + install.err));
    QCOMPARE(packageStatus(), QStringLiteral("install ok installed"));

    // Installed where the package says, and running from there.
    const ToolResult run = runTool(QStringLiteral("/usr/bin/lumbra"), {QStringLiteral("--version")}, 60000);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("lumbra %1\n").arg(version));
    for (const char *tool : {"adb", "aapt", "fastboot", "busybox"}) {
        const QString path = QStringLiteral("/usr/lib/lumbra/tools/") + QLatin1String(tool);
        QVERIFY2(QFileInfo(path).isSymLink() && QFileInfo(path).isExecutable(), qPrintable(path));
    }
    QVERIFY(QFileInfo(QStringLiteral("/usr/lib/udev/rules.d/51-lumbra-adb.rules")).isFile());
    // The MIME trigger has run: the system's database knows the archive types.
    QVERIFY(readText(QStringLiteral("/usr/share/mime/globs2")).contains(QStringLiteral("application/x-xapk:*.xapk")));

    // The installed program knows it is one: "-setup" applies the options.
    QFile::remove(Autostart::entryPath());
    const ToolResult setup = runTool(QStringLiteral("/usr/bin/lumbra"), {QStringLiteral("-setup")}, 60000,
                                     programEnvironment());
    QVERIFY2(setup.finished && setup.exitCode == 0, qPrintable(setup.err));
    QVERIFY(readText(Autostart::entryPath()).contains(QStringLiteral("/usr/lib/lumbra/lumbra")));
    QVERIFY(QFileInfo::exists(ApkAssociation::desktopEntryPath()));

    const ToolResult remove = dpkg({QStringLiteral("--remove"), QStringLiteral("lumbra")});
    QVERIFY2(remove.finished && remove.exitCode == 0, qPrintable(remove.out + remove.err));
    for (const char *path : {"/usr/bin/lumbra", "/usr/lib/lumbra", "/usr/lib/udev/rules.d/51-lumbra-adb.rules",
                             "/usr/share/applications/lumbra.desktop", "/usr/share/mime/packages/lumbra.xml"})
        QVERIFY2(!exists(QLatin1String(path)), path);
    QVERIFY(!readText(QStringLiteral("/usr/share/mime/globs2")).contains(QStringLiteral("application/x-xapk")));
    QVERIFY(packageStatus() != QLatin1String("install ok installed"));
    // The user's autostart and association entries stay in the home; the
    // program they name to try is gone, so the desktop passes them over.
    for (const QString &path : {Autostart::entryPath(), ApkAssociation::desktopEntryPath()})
        QVERIFY2(readText(path).contains(QStringLiteral("\nTryExec=/usr/lib/lumbra/lumbra\n")), qPrintable(path));

    const ToolResult purgeRun = dpkg({QStringLiteral("--purge"), QStringLiteral("lumbra")});
    QVERIFY2(purgeRun.finished && purgeRun.exitCode == 0, qPrintable(purgeRun.out + purgeRun.err));
    const QString after = packageStatus();
    QVERIFY2(after.isEmpty() || after.endsWith(QLatin1String("not-installed")), qPrintable(after));
}

LUMBRA_TEST_MAIN(TestDebianPackageInstall)
#include "tst_debianpackageinstall.moc"
