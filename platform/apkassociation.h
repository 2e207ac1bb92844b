#pragma once
// APK files opened with the program: a desktop entry of its own plus the
// user's default application for application/vnd.android.package-archive
// and the split-APK archives.
// Taking the default over keeps the previous owner, and giving it up puts
// that owner back without touching an association the program does not hold.
#include <QString>
#include <QStringList>

class QSettings;

namespace ApkAssociation {

inline constexpr const char *mimeType = "application/vnd.android.package-archive";
// The single APK first, then the archives of apps split into several APKs
// (".xapk", ".apks", ".apkm"), which the program's package describes.
QStringList mimeTypes();
inline constexpr const char *desktopId = "qmx.File.apk.desktop";

struct Entry
{
    QString current; // empty when absent
    QString backup;  // empty when absent
};

// The backup-and-restore rule for one entry holding value when on.
Entry setOrRestore(const Entry &entry, const QString &value, bool on);

// Applies the association; backups are kept in store.
bool apply(bool on, const QString &program, QSettings &store);

QString desktopEntryPath();
QString mimeappsPath();
QString desktopEntryText(const QString &program);

// mimeapps.list editing that leaves every other line as it was.
QString defaultApplication(const QString &mimeappsText, const QString &mime);
// value empty removes the default.
QString withDefaultApplication(const QString &mimeappsText, const QString &mime, const QString &value);

// Whether APK files open with the program now: the default application is
// our entry and the entry is there (what the settings dialog shows).
bool isOn();
// Why the association cannot be written, for the user (Chinese), or empty.
QString blocker();

// Exec-key quoting of one argument for a desktop entry.
QString quoteExecArgument(const QString &argument);

// The "TryExec=" line for program: a desktop skips an entry whose program is
// gone (removed with its package), rather than offering or starting nothing.
QString tryExecLine(const QString &program);

} // namespace ApkAssociation
