#pragma once
// Reading the phone's disk usage out of its "df" output. Pure functions: the
// form runs df and applies what these return.
#include <QString>
#include <QStringList>
#include <limits>

struct StorageUsage
{
    bool found = false;
    qint64 used = 0;
    qint64 available = 0;
    // Saturates: a phone may report sizes whose sum does not fit.
    qint64 total() const
    {
        return used > std::numeric_limits<qint64>::max() - available ? std::numeric_limits<qint64>::max()
                                                                     : used + available;
    }
};

struct StorageReport
{
    StorageUsage system;
    StorageUsage card;
    // The memory card's mount point, when the card was found.
    QString cardFolder;
    // Both the phone's own storage and the memory card were found.
    bool complete() const { return system.found && card.found; }
};

namespace StorageParser {

// Trimmed, lower case, every ":" a blank.
QString normalise(const QString &line);
// A df size ("12g", "512M", "4096k", "1000") in bytes; 0 when not a number.
qint64 toBytes(const QString &size);
// Used and available sizes out of a normalised line, for the given pattern
// (0: the column form, 1: the "used, ... available" form). The texts already
// carry the "000" of a count without unit letter.
bool matchSizes(const QString &normalised, int pattern, QString *used, QString *available);
// The lines worth reading: trimmed, non-empty.
QStringList usefulLines(const QStringList &output);
// Reads every line; flags already set in start are kept and not overwritten.
StorageReport parse(const QStringList &lines, const StorageReport &start = StorageReport());
// The card's mount point out of its df line.
QString mountPoint(const QString &line);

} // namespace StorageParser
