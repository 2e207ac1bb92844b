#pragma once
// The uninstaller's run: stop the running instance and the adb server, give
// back the APK association, remove the program's data and the files its
// install put in place.
#include <QString>
#include <QStringList>

class SingleInstance;

namespace Uninstall {

// The record the install step writes beside the installed executable: which
// files and folders that install put in place. Its presence beside the
// running executable tells an installed program from one run from its build.
inline constexpr const char *markerName = "lumbra.installed";

// What a record lists. Paths are absolute and clean; anything else in the
// record is ignored.
struct InstallRecord
{
    QStringList files;   // files and links the install wrote
    QStringList folders; // folders the install created
};

// Reads a record's text: lines "file <path>" and "folder <path>".
InstallRecord parseRecord(const QByteArray &text);

// Whether programFolder holds an install record (the program was installed).
bool isInstalledProgram(const QString &programFolder);

// Removes what the install recorded in programFolder: each listed file or
// link (never a folder's contents, never through a link), the record, and
// then the folders the install created, from the deepest, each only when it
// is empty and is the program folder or lies inside it. Nothing without a
// record. Returns the paths removed.
QStringList removeInstalled(const QString &programFolder);

// Deletes path (a file or a folder tree). Symbolic links are removed, never
// followed; failures are skipped and the walk goes on.
void removeTree(const QString &path);

// Deletes the data folder tree except the folders in keep that lie in it
// (the user's screenshots and downloaded APKs): a kept folder stays with
// everything in it, an empty one goes. Returns the kept folders that still
// hold something.
QStringList removeDataFolder(const QString &data, const QStringList &keep);

// The uninstall's closing words: the folders where the user's screenshots
// and APKs remain; empty when nothing is left.
QString keptFilesNotice(const QStringList &screenshots, const QStringList &downloads);

// Folders of the system and the user that are never deleted.
bool isSharedFolder(const QString &path);

// The message "-uninst" gives for a program the package manager installed.
QString packageRemovalMessage();

// False, with everything left in place, for a program the package manager
// installed: it is removed with the package (packageRemovalMessage() says how).
bool run(SingleInstance &instance, bool running);

} // namespace Uninstall
