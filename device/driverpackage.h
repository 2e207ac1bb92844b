#pragma once
// What a downloaded driver package holds and which of its files to install.
// Pure except extract(), which writes only inside the folder it is given.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace DriverPackage {

// An INF that names both ids and is no filter driver.
bool infMatches(const QByteArray &content, const QString &vendorId, const QString &productId);

// An archive entry name that stays inside the folder it is extracted to: not
// empty, not absolute, no drive letter, no ".." piece ("\" counts as "/").
bool isSafeEntryName(const QString &name);

struct Extracted
{
    bool opened = false;
    // Absolute paths of the files written, in archive order.
    QStringList files;
    // Entry names left out (unsafe, links, too large).
    QStringList skipped;
};
// Extracts the archive's safe entries into folder, which must exist.
Extracted extract(const QString &archivePath, const QString &folder);
// Limits of one archive.
constexpr qint64 maxTotalBytes = qint64(1) << 30;
constexpr int maxEntries = 4096;

struct Plan
{
    // The INF to install, empty when none.
    QString inf;
    // Executables and MSI packages to run in order, when no INF is installed.
    QStringList programs;
};
// Chooses among the extracted files: the first INF that `matches` (not a
// ".../usb.inf"), else the fallback INF (the first, or a later one whose path
// holds "android"), else every ".exe" and ".msi".
Plan choose(const QStringList &files, const std::function<bool(const QString &)> &matches);

// Whether a downloaded file may be run or installed: its SHA-256 equals the
// one the web service gave, or (when none was given) every step of the
// download was HTTPS.
bool mayInstall(const QString &expectedSha256, const QByteArray &fileSha256, bool everyStepHttps);
// The SHA-256 of a file, empty when it cannot be read.
QByteArray fileSha256(const QString &path);

} // namespace DriverPackage
