// What the program changes on the desktop: a run from the build tree leaves
// the session's autostart and the APK association alone unless the user
// switches them in the settings dialog; an installed program applies them.
// And Qt's own dialogs speak Chinese.
#include "support/testmain.h"

#include "app/installedprogram.h"
#include "app/qttranslations.h"
#include "app/settings.h"
#include "platform/apkassociation.h"
#include "platform/autostart.h"
#include "prefs/settingsdlg.h"
#include "support/ports.h"
#include "support/textfile.h"

#include <QCheckBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QDateTime>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using lumbra::test::readText;
using lumbra::test::writeText;

namespace {
// The program as built, found through the build directory set at compile time.
const QString buildTreeProgram = QStringLiteral(LUMBRA_BINARY_DIR "/bin/lumbra");
const QString apkMime = QLatin1String(ApkAssociation::mimeType);

// Returns the default handler for the APK type as written in mimeapps, trailing semicolon
// included; empty when there is none.
QString associationOwner()
{
    return ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), apkMime);
}

// Removes the autostart entry, the mimeapps file and the desktop entry, so every case starts with
// nothing in place.
void forgetDesktopChanges()
{
    QFile::remove(Autostart::entryPath());
    QFile::remove(ApkAssociation::mimeappsPath());
    QFile::remove(ApkAssociation::desktopEntryPath());
}

// Runs "program -setup" in this test's private home; true when it ended with 0.
bool runSetup(const QString &program)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child start with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Points the child's ADB server port at a free port, so it does not use the default port.
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(lumbra::test::freePort()));
    child.setProcessEnvironment(env);
    child.start(program, {QStringLiteral("-setup")});
    // After 60 seconds the child is killed and given five more to end; that counts as a failure.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
        return false;
    }
    // A crash counts as failure even when the exit code happens to read 0.
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// Qt's standard buttons in a widget file dialog.
QStringList fileDialogButtonTexts()
{
    QFileDialog dialog;
    // Without this option there is no widget dialog whose buttons and labels could be read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList texts;
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        texts << b->text();
    for (QLabel *l : dialog.findChildren<QLabel *>())
        texts << l->text();
    return texts;
}
} // namespace

class TestSystemIntegration : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Each case starts from stored wishes that are true but were never chosen by the user.
        forgetDesktopChanges();
        Settings *s = Settings::instance();
        s->systemRun = true;
        s->related = true;
        s->systemRunChosen = false;
        s->relatedChosen = false;
    }

    void installRecord()
    {
        QTemporaryDir dir;
        QVERIFY(!isInstalledProgramFolder(dir.path()));
        writeText(dir.filePath(QStringLiteral("lumbra.installed")), QStringLiteral("lumbra\n"));
        // The marker file alone turns a folder into an installed program folder; an empty path
        // never is one.
        QVERIFY(isInstalledProgramFolder(dir.path()));
        QVERIFY(!isInstalledProgramFolder(QString()));
        // The tests run from the build tree.
        QVERIFY(!isInstalledProgram());
    }

    void buildTreeSaveLeavesDesktopAlone()
    {
        // A mimeapps file that hands APKs to another program, which the save must leave as it is.
        writeText(ApkAssociation::mimeappsPath(),
                  QStringLiteral("[Default Applications]\n") + apkMime + QStringLiteral("=other.desktop;\n"));
        // A save from the build tree creates no autostart entry and no desktop entry.
        Settings::instance()->saveChangeDo();
        QVERIFY(!QFileInfo::exists(Autostart::entryPath()));
        QCOMPARE(associationOwner(), QStringLiteral("other.desktop;"));
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }

    void buildTreeProgramStartLeavesDesktopAlone()
    {
        // Running the build-tree program's setup leaves all three files absent.
        QVERIFY(runSetup(buildTreeProgram));
        QVERIFY(!QFileInfo::exists(Autostart::entryPath()));
        QVERIFY(!QFileInfo::exists(ApkAssociation::mimeappsPath()));
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }

    void userChoiceInTheDialogApplies()
    {
        SettingsDlg dlg;
        auto *systemRun = dlg.findChild<QCheckBox *>(QStringLiteral("SystemRun"));
        auto *related = dlg.findChild<QCheckBox *>(QStringLiteral("Related"));
        QVERIFY(systemRun && related);
        // Nothing is in place yet, whatever the stored wish says.
        QVERIFY(Settings::instance()->systemRun);
        // The boxes show what is in place, not the stored wish, so both start unchecked although
        // systemRun is true.
        QVERIFY(!systemRun->isChecked());
        QVERIFY(!related->isChecked());
        QVERIFY(systemRun->isEnabled() && related->isEnabled());
        // Ticked: the user wants it.
        systemRun->click();
        related->click();
        QVERIFY(systemRun->isChecked() && related->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Autostart::entryPath()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(associationOwner(), QString::fromLatin1(ApkAssociation::desktopId) + QLatin1Char(';'), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(readText(Autostart::entryPath()).contains(QStringLiteral("Hidden=false")), 5000);
        // The autostart entry names the running test program's path.
        QVERIFY(readText(Autostart::entryPath()).contains(QCoreApplication::applicationFilePath()));
        // Turning the association off in the dialog gives it back.
        related->click();
        QTRY_VERIFY_WITH_TIMEOUT(associationOwner().isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(ApkAssociation::desktopEntryPath()), 5000);
        related->click();
        QTRY_VERIFY_WITH_TIMEOUT(!associationOwner().isEmpty(), 5000);
        // Shown again, the dialog reads what is in place.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ApkAssociation::desktopEntryPath()), 5000);
        // A second dialog reads the files now in place and shows both boxes ticked.
        SettingsDlg again;
        QVERIFY(again.findChild<QCheckBox *>(QStringLiteral("SystemRun"))->isChecked());
        QVERIFY(again.findChild<QCheckBox *>(QStringLiteral("Related"))->isChecked());
    }

    void boxesShowWhatIsInPlace_data()
    {
        QTest::addColumn<QString>("autostartEntry");
        QTest::addColumn<QString>("mimeapps");
        QTest::addColumn<bool>("systemRunShown");
        QTest::addColumn<bool>("relatedShown");
        // Entries count as ours only when they name this program; the "entry of another program"
        // row checks that.
        const QString program = QCoreApplication::applicationFilePath();
        const QString ours = QStringLiteral("[Default Applications]\n") + apkMime + QLatin1Char('=')
            + QLatin1String(ApkAssociation::desktopId) + QStringLiteral(";\n");
        QTest::newRow("nothing") << QString() << QString() << false << false;
        QTest::newRow("both ours") << Autostart::entryText(true, program) << ours << true << true;
        // An entry written with false is not counted, though the association next to it still is.
        QTest::newRow("entry switched off") << Autostart::entryText(false, program) << ours << false << true;
        QTest::newRow("entry of another program")
            << Autostart::entryText(true, QStringLiteral("/opt/other/bin/other")) << QString() << false << false;
        QTest::newRow("APKs taken by another program")
            << QString() << QStringLiteral("[Default Applications]\n") + apkMime + QStringLiteral("=other.desktop;\n")
            << false << false;
    }
    void boxesShowWhatIsInPlace()
    {
        QFETCH(QString, autostartEntry);
        QFETCH(QString, mimeapps);
        if (!autostartEntry.isEmpty())
            writeText(Autostart::entryPath(), autostartEntry);
        // The association counts only when our desktop entry exists beside mimeapps, so it is
        // written too.
        if (!mimeapps.isEmpty()) {
            writeText(ApkAssociation::mimeappsPath(), mimeapps);
            writeText(ApkAssociation::desktopEntryPath(),
                      ApkAssociation::desktopEntryText(QCoreApplication::applicationFilePath()));
        }
        SettingsDlg dlg;
        QTEST(dlg.findChild<QCheckBox *>(QStringLiteral("SystemRun"))->isChecked(), "systemRunShown");
        QTEST(dlg.findChild<QCheckBox *>(QStringLiteral("Related"))->isChecked(), "relatedShown");
    }

    // A file where the autostart folder should be: the entry cannot be
    // written, and the box says so instead of pretending.
    void blockedAutostartIsDisabledWithItsReason()
    {
        // Replacing the autostart folder with a file makes the entry impossible to write.
        const QString folder = QFileInfo(Autostart::entryPath()).absolutePath();
        QDir(folder).removeRecursively();
        writeText(folder, QStringLiteral("not a folder"));
        SettingsDlg dlg;
        dlg.show();
        auto *systemRun = dlg.findChild<QCheckBox *>(QStringLiteral("SystemRun"));
        // The box is disabled and unchecked, and both its tool tip and the note name the blocked
        // folder.
        QVERIFY(!systemRun->isEnabled());
        QVERIFY(!systemRun->isChecked());
        QVERIFY2(systemRun->toolTip().contains(folder), qPrintable(systemRun->toolTip()));
        auto *note = dlg.findChild<QLabel *>(QStringLiteral("labelIntegrationNote"));
        QVERIFY(note && note->isVisible());
        QVERIFY(note->text().contains(folder));
        // The APK box does not depend on the autostart folder and stays usable.
        QVERIFY(dlg.findChild<QCheckBox *>(QStringLiteral("Related"))->isEnabled());
        QFile::remove(folder);
    }

    void installedProgramApplies()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("lumbra"));
        // A copy with owner-only rights beside the marker file counts as installed.
        QVERIFY(QFile::copy(buildTreeProgram, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeText(folder.filePath(QStringLiteral("lumbra.installed")), QStringLiteral("lumbra\n"));
        // An installed program's setup writes both the autostart entry and the association, each
        // naming the copy.
        QVERIFY(runSetup(program));
        const QString entry = readText(Autostart::entryPath());
        QVERIFY2(entry.contains(QStringLiteral("Hidden=false")), qPrintable(entry));
        QVERIFY(entry.contains(program));
        QCOMPARE(associationOwner(), QString::fromLatin1(ApkAssociation::desktopId) + QLatin1Char(';'));
        QVERIFY(readText(ApkAssociation::desktopEntryPath()).contains(program));
    }

    void qtFileDialogIsChinese()
    {
        const QStringList before = fileDialogButtonTexts();
        // Before the catalogue is installed the file dialog shows no Chinese text.
        QVERIFY2(!before.contains(QStringLiteral("取消")), qPrintable(before.join(QLatin1Char('|'))));
        // installQtTranslations returns false when Qt's Chinese catalogue cannot be loaded.
        QVERIFY2(installQtTranslations(), "qt6-translations-l10n is not installed");
        const QStringList after = fileDialogButtonTexts();
        QVERIFY2(after.contains(QStringLiteral("取消")), qPrintable(after.join(QLatin1Char('|'))));
        // Text field menus come from the same catalogue.
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("复制(&C)"));
    }

    // The file list of Qt's choosers: the "Type" column of a folder in Chinese
    // too (Qt's catalogue has no "Folder" for that column).
    void qtFileListIsChinese()
    {
        QVERIFY(installQtTranslations());
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFileSystemModel model;
        QSignalSpy loaded(&model, &QFileSystemModel::directoryLoaded);
        const QModelIndex root = model.setRootPath(dir.path());
        // The model loads the folder in the background; the wait ends once its one subfolder is
        // listed.
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount(root) == 1, 10000);
        const QModelIndex sub = model.index(0, 0, root);
        // Column 2 of the row is its type.
        const QString type = model.index(sub.row(), 2, root).data().toString();
        QCOMPARE(type, QStringLiteral("文件夹"));
    }
};

LUMBRA_TEST_MAIN(TestSystemIntegration)
#include "tst_systemintegration.moc"
