/*
 * Turns df output lines into byte counts for the phone's own storage and its memory card. parse
 * normalises each line and keeps only those naming "/data" or "sdcard". It tries the column
 * pattern and then the "used, ... available" pattern, converts both sizes with toBytes and fills
 * the first system entry and the first card entry it finds. The two regular expressions are built
 * once and shared through pattern().
 */
#include "device/storageparser.h"

#include "app/paths.h"
#include "device/toolrunner.h"

#include <QDebug>
#include <QRegularExpression>
#include <limits>

namespace StorageParser {

namespace {

const QRegularExpression &pattern(int which)
{
    // The first count stands alone: a device name such as "dm-44" is no count.
    static const QRegularExpression columns(QStringLiteral("(?:^|\\s)\\d+[\\w]\\s+(\\d+[\\w])\\s+(\\d+[\\w])"));
    static const QRegularExpression words(
        QStringLiteral("(\\d+[\\w])\\s+used,\\s+(\\d+[\\w])\\s+available"));
    return which == 0 ? columns : words;
}

// Tells a size with a unit letter from a bare block count; only k, m and g count as units.
bool hasUnit(const QString &size)
{
    for (QChar c : size) {
        if (QStringLiteral("kKmMgG").contains(c))
            return true;
    }
    return false;
}

// A count whose shift would overflow qint64 gives 0, the same as text that is no number: with
// shift 30, anything above 8589934591 gives 0.
qint64 scaled(const QString &digits, int shift)
{
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok || n < 0 || n > (std::numeric_limits<qint64>::max() >> shift))
        return 0;
    return n << shift;
}

bool isSystemLine(const QString &line)
{
    static const QRegularExpression subFolder(QStringLiteral("/data/\\w+"));
    // A line counts as the phone's own storage when it names "/data" itself and no folder below
    // it, so a line naming "/data/media" is not taken for it.
    return line.contains(QLatin1String("/data")) && !subFolder.match(line).hasMatch();
}

void logSizes(const StorageUsage &u)
{
    qDebug() << "used :" << formatSize(QString::number(u.used));
    qDebug() << "available:" << formatSize(QString::number(u.available));
    qDebug() << "total :" << formatSize(QString::number(u.total()));
}

} // namespace

QString normalise(const QString &line)
{
    return line.trimmed().toLower().replace(QLatin1Char(':'), QLatin1Char(' '));
}

qint64 toBytes(const QString &size)
{
    // The unit letter is taken to be the last character: "12g" gives digits "12" and 12 << 30 =
    // 12884901888 bytes. A size without a unit letter is scaled whole, so "1000" stays 1000 bytes.
    const QString digits = size.left(size.size() - 1);
    if (size.contains(QLatin1Char('G')) || size.contains(QLatin1Char('g')))
        return scaled(digits, 30);
    if (size.contains(QLatin1Char('M')) || size.contains(QLatin1Char('m')))
        return scaled(digits, 20);
    if (size.contains(QLatin1Char('k')) || size.contains(QLatin1Char('K')))
        return scaled(digits, 10);
    return scaled(size, 0);
}

bool matchSizes(const QString &normalised, int which, QString *used, QString *available)
{
    const QRegularExpressionMatch m = pattern(which).match(normalised);
    if (!m.hasMatch())
        return false;
    *used = m.captured(1);
    *available = m.captured(2);
    // A count without unit letter is in 1K blocks (1024 bytes each).
    if (!hasUnit(*used)) {
        // Example: "/data 2048000 1024000 1024000" yields "1024000K" twice, which toBytes turns
        // into 1048576000 bytes each.
        used->append(QLatin1Char('K'));
        available->append(QLatin1Char('K'));
    }
    return true;
}

QStringList usefulLines(const QStringList &output)
{
    QStringList lines;
    for (const QString &raw : output) {
        const QString line = raw.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QString mountPoint(const QString &line)
{
    // The old df form starts with the mount point; the column form starts
    // with the file system and names the mount point later.
    const QStringList fields = ToolRunner::splitFields(QString(line).replace(QLatin1Char(':'), QLatin1Char(' ')));
    for (const QString &field : fields) {
        if (field.contains(QLatin1String("sdcard"), Qt::CaseInsensitive))
            return field;
    }
    return fields.value(0);
}

StorageReport parse(const QStringList &lines, const StorageReport &start)
{
    StorageReport report = start;
    for (const QString &raw : lines) {
        const QString line = normalise(raw);
        if (!line.contains(QLatin1String("/data")) && !line.contains(QLatin1String("sdcard")))
            continue;
        qDebug() << "dir:\t\t" << line;
        // Both forms are tried on every line, so a line is read whichever form the phone's df
        // writes.
        for (int which = 0; which < 2; ++which) {
            QString usedText, availableText;
            if (!matchSizes(line, which, &usedText, &availableText))
                continue;
            StorageUsage usage;
            usage.used = toBytes(usedText);
            usage.available = toBytes(availableText);
            // Mounts whose used plus available is below 1 MiB (1048576 bytes) are skipped.
            if (usage.total() < 1048576)
                continue;
            logSizes(usage);
            usage.found = true;
            // Only the first match of each kind is kept, and entries already found in start stay
            // as they are; a line naming both "/data" and "sdcard" goes to the system entry while
            // that is still empty.
            if (!report.system.found && isSystemLine(line)) {
                qDebug() << "found sysMem:" << usage.used << usage.available << usage.total();
                report.system = usage;
            } else if (line.contains(QLatin1String("sdcard")) && !report.card.found) {
                qDebug() << "found sdMem:" << usage.used << usage.available << usage.total();
                report.card = usage;
                // The mount point is taken from the raw line, so it keeps its original case.
                report.cardFolder = mountPoint(raw);
            }
        }
    }
    return report;
}

} // namespace StorageParser
