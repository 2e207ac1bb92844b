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
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using lumbra::test::readText;
using lumbra::test::writeText;

namespace {
const QString buildTreeProgram = QStringLiteral(LUMBRA_BINARY_DIR "/bin/lumbra");
const QString apkMime = QLatin1String(ApkAssociation::mimeType);

QString associationOwner()
{
    return ApkAssociation::defaultApplication(readText(ApkAssociation::mimeappsPath()), apkMime);
}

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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(lumbra::test::freePort()));
    child.setProcessEnvironment(env);
    child.start(program, {QStringLiteral("-setup")});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
        return false;
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// Qt's standard buttons in a widget file dialog.
QStringList fileDialogButtonTexts()
{
    QFileDialog dialog;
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
        QVERIFY(isInstalledProgramFolder(dir.path()));
        QVERIFY(!isInstalledProgramFolder(QString()));
        // The tests run from the build tree.
        QVERIFY(!isInstalledProgram());
    }

    void buildTreeSaveLeavesDesktopAlone()
    {
        writeText(ApkAssociation::mimeappsPath(),
                  QStringLiteral("[Default Applications]\n") + apkMime + QStringLiteral("=other.desktop;\n"));
        Settings::instance()->saveChangeDo();
        QVERIFY(!QFileInfo::exists(Autostart::entryPath()));
        QCOMPARE(associationOwner(), QStringLiteral("other.desktop;"));
        QVERIFY(!QFileInfo::exists(ApkAssociation::desktopEntryPath()));
    }

    void buildTreeProgramStartLeavesDesktopAlone()
    {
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
        QVERIFY(systemRun->isChecked());
        // Off and on again: the user wants it.
        systemRun->click();
        systemRun->click();
        related->click();
        related->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Autostart::entryPath()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(associationOwner(), QString::fromLatin1(ApkAssociation::desktopId) + QLatin1Char(';'), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(readText(Autostart::entryPath()).contains(QStringLiteral("Hidden=false")), 5000);
        QVERIFY(readText(Autostart::entryPath()).contains(QCoreApplication::applicationFilePath()));
        // Turning the association off in the dialog gives it back.
        related->click();
        QTRY_VERIFY_WITH_TIMEOUT(associationOwner().isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(ApkAssociation::desktopEntryPath()), 5000);
        related->click();
        QTRY_VERIFY_WITH_TIMEOUT(!associationOwner().isEmpty(), 5000);
    }

    void installedProgramApplies()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("lumbra"));
        QVERIFY(QFile::copy(buildTreeProgram, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeText(folder.filePath(QStringLiteral("lumbra.installed")), QStringLiteral("lumbra\n"));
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
        QVERIFY2(!before.contains(QStringLiteral("取消")), qPrintable(before.join(QLatin1Char('|'))));
        QVERIFY2(installQtTranslations(), "qt6-translations-l10n is not installed");
        const QStringList after = fileDialogButtonTexts();
        QVERIFY2(after.contains(QStringLiteral("取消")), qPrintable(after.join(QLatin1Char('|'))));
        // Text field menus come from the same catalogue.
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("复制(&C)"));
    }
};

LUMBRA_TEST_MAIN(TestSystemIntegration)
#include "tst_systemintegration.moc"
