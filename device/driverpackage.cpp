/*
 * Supports the driver installation with pure functions. extract unpacks a downloaded zip into a
 * folder under entry, size and path limits. choose picks an INF or installer programs from the
 * unpacked files. infMatches tests an INF against the device ids. mayInstall and fileSha256 decide
 * whether a file may be installed at all.
 */
#include "device/driverpackage.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

namespace DriverPackage {

bool infMatches(const QByteArray &content, const QString &vendorId, const QString &productId)
{
    // Compared as lowercased Latin-1, so "VID_18D1" in the file matches the vendor id "18d1". Any
    // occurrence of "filter" rejects the file outright, and empty ids never match.
    const QString text = QString::fromLatin1(content).toLower();
    if (text.contains(QLatin1String("filter")))
        return false;
    return !vendorId.isEmpty() && !productId.isEmpty() && text.contains(vendorId.toLower())
        && text.contains(productId.toLower());
}

// For example "../x", "a\..\b", "/etc/x" and "C:x" are refused, while "drivers/a.inf" passes.
// Backslashes are treated as separators before the checks.
bool isSafeEntryName(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (n.isEmpty() || n.startsWith(QLatin1Char('/')) || n.contains(QChar(0)))
        return false;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(n).hasMatch())
        return false;
    for (const QString &piece : n.split(QLatin1Char('/')))
        if (piece == QLatin1String(".."))
            return false;
    return true;
}

Extracted extract(const QString &archivePath, const QString &folder)
{
    Extracted result;
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        qWarning() << "cannot open the driver archive" << archivePath << zip.getZipError();
        return result;
    }
    result.opened = true;
    const QString root = QDir(folder).absolutePath();
    qint64 total = 0;
    int entries = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        // The count includes folder entries, because it is taken before they are skipped.
        if (++entries > maxEntries) {
            result.skipped << name;
            qWarning() << "driver archive: too many entries, the rest is left out";
            break;
        }
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        QString relative = name;
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (relative.endsWith(QLatin1Char('/')))
            continue; // a folder entry; folders are made for the files in them
        // The high 16 bits of externalAttr carry a Unix mode. The type mask 0170000 equal to
        // 0120000 marks a symbolic link.
        const quint32 type = (info.externalAttr >> 16) & 0170000;
        if (!isSafeEntryName(name) || type == 0120000) {
            qWarning().noquote() << "driver archive: entry left out (outside its folder or a link):" << name;
            result.skipped << name;
            continue;
        }
        // The declared size is checked first. Further down, the real byte count is checked against
        // both the declared size and the total, so an entry that inflates beyond what it claims is
        // also refused.
        if (info.uncompressedSize < 0 || total + info.uncompressedSize > maxTotalBytes) {
            qWarning().noquote() << "driver archive: entry left out (too large):" << name;
            result.skipped << name;
            continue;
        }
        // A second check after the name test: the cleaned path must still lie below the root.
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (!target.startsWith(root + QLatin1Char('/'))) {
            qWarning().noquote() << "driver archive: entry left out (outside its folder):" << name;
            result.skipped << name;
            continue;
        }
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The folder is fresh and private and no link is ever written into it,
        // so the canonical parent must still be inside it.
        const QString parent = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        if (parent != canonicalRoot && !parent.startsWith(canonicalRoot + QLatin1Char('/'))) {
            result.skipped << name;
            continue;
        }
        QuaZipFile in(&zip);
        QFile out(target);
        // NewOnly refuses to write a file that already exists, so a second entry with the same
        // name is skipped rather than overwriting the first.
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            qWarning().noquote() << "driver archive: cannot extract" << name;
            result.skipped << name;
            continue;
        }
        qint64 written = 0;
        char buffer[65536];
        bool tooLarge = false;
        for (;;) {
            const qint64 n = in.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            written += n;
            // For example, an entry that declares 100 bytes but yields 150 is marked too large,
            // deleted and listed as skipped.
            if (written > info.uncompressedSize || total + written > maxTotalBytes) {
                tooLarge = true;
                break;
            }
            out.write(buffer, n);
        }
        in.close();
        out.close();
        if (tooLarge || in.getZipError() != 0) {
            qWarning().noquote() << "driver archive: damaged entry left out:" << name;
            out.remove();
            result.skipped << name;
            continue;
        }
        // Only the bytes of entries actually kept count toward maxTotalBytes.
        total += written;
        result.files << target;
    }
    return result;
}

Plan choose(const QStringList &files, const std::function<bool(const QString &)> &matches)
{
    Plan plan;
    QString fallback;
    for (const QString &file : files) {
        const QString lower = file.toLower();
        // Only files with ".inf" in their path are considered, and any "usb.inf" is excluded.
        if (!lower.contains(QLatin1String(".inf")) || lower.contains(QLatin1String("/usb.inf")))
            continue;
        // The fallback is the first INF, replaced by any later one containing "android"; the last
        // such file wins. An INF that matches the device returns at once.
        if (fallback.isEmpty() || lower.contains(QLatin1String("android")))
            fallback = file;
        if (matches && matches(file)) {
            plan.inf = file;
            return plan;
        }
    }
    if (!fallback.isEmpty()) {
        plan.inf = fallback;
        return plan;
    }
    // Programs are chosen only when the archive holds no usable INF at all. In that case every exe
    // and msi is run, in file order.
    for (const QString &file : files) {
        const QString lower = file.toLower();
        if (lower.contains(QLatin1String(".exe")) || lower.contains(QLatin1String(".msi")))
            plan.programs << file;
    }
    return plan;
}

// With no expected checksum, the decision rests on transport alone. Otherwise the checksum must be
// exactly 64 hex digits (case and surrounding spaces ignored) and equal the file's hash. A
// malformed value is refused even over https.
bool mayInstall(const QString &expectedSha256, const QByteArray &fileSha256Hex, bool everyStepHttps)
{
    const QString expected = expectedSha256.trimmed().toLower();
    if (expected.isEmpty())
        return everyStepHttps;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(expected).hasMatch() && expected.toLatin1() == fileSha256Hex.toLower();
}

// Returns lowercase hex, or an empty array when the file cannot be read. An empty result never
// equals a 64-digit expected value.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

} // namespace DriverPackage
