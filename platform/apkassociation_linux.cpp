/*
 * Lets APK and split-APK files open with the program by writing a desktop entry and editing the
 * user's mimeapps.list. apply writes the entry when switching on, then, for each type from
 * mimeTypes, reads the current default from the list text and the saved previous owner from
 * QSettings, and passes both through setOrRestore. It saves or drops the backup and rewrites the
 * list text only for types whose default changed. The list helpers work on the text line by line
 * and touch only lines of one MIME type inside "[Default Applications]". isOn and blocker only
 * read, for the settings dialog.
 */
#include "platform/apkassociation.h"

#include "platform/xdgfile.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace ApkAssociation {

namespace {

// Headers are compared after trimming, and only this exact group holds the defaults that are read
// and written below.
const QString defaultsGroup = QStringLiteral("[Default Applications]");
// "association/application/vnd.android.package-archive_old" for the APK type.
QString backupKey(const QString &mime)
{
    return QStringLiteral("association/") + mime + QStringLiteral("_old");
}

// Any line whose first non-blank character is '[' counts as a header, so it ends the group the
// scanners below are in.
bool isGroupLine(const QString &line)
{
    return line.trimmed().startsWith(QLatin1Char('['));
}

// Text before the first '=', trimmed; a line with no '=' gives an empty key, which never equals a
// MIME type.
QString keyOf(const QString &line)
{
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq).trimmed();
}

// A missing or unreadable file gives an empty string, which apply treats as an empty list, so the
// list is then built from nothing.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The single APK type comes first; isOn checks only that one.
QStringList mimeTypes()
{
    return {QLatin1String(mimeType), QStringLiteral("application/x-xapk"), QStringLiteral("application/x-apks"),
            QStringLiteral("application/x-apkm")};
}

// Worked case: on with current "other.desktop;" and no backup gives backup "other.desktop;" and
// current ours; off again gives current "other.desktop;" and no backup. Switching on while already
// ours keeps the old backup.
Entry setOrRestore(const Entry &entry, const QString &value, bool on)
{
    Entry result = entry;
    if (on) {
        // Whoever holds the entry now is the owner to give it back to; our own
        // value is never kept as the previous owner.
        if (result.current != value)
            result.backup = result.current;
        result.current = value;
        return result;
    }
    // Only an entry that still points at us is given back. One that the user or
    // another program has taken since stays theirs, and the backup is stale.
    if (result.current == value)
        result.current = result.backup;
    // Every switch-off drops the backup, whether or not it was used.
    result.backup.clear();
    return result;
}

// The value must be exactly "qmx.File.apk.desktop;", so a line listing other applications after
// ours reads as off.
bool isOn()
{
    const QString ours = QLatin1String(desktopId) + QLatin1Char(';');
    return defaultApplication(XdgFile::read(mimeappsPath()), QLatin1String(mimeType)) == ours
        && QFile::exists(desktopEntryPath());
}

// The list's folder is checked before the entry's, and the first blocking folder is the one named
// in the message.
QString blocker()
{
    for (const QString &path : {mimeappsPath(), desktopEntryPath()}) {
        const QString folder = XdgFile::blockingFolder(path);
        if (!folder.isEmpty())
            return QStringLiteral("无法写入文件夹 %1，APK文件关联无法设置").arg(folder);
    }
    return QString();
}

// The entry goes under applications/ in the user's data folder, where desktops look entries up by
// their id.
QString desktopEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1String("/applications/") + QLatin1String(desktopId);
}

QString mimeappsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/mimeapps.list");
}

// Example: a"b becomes a\"b, then "a\"b" once quoted, then "a\\"b" after the backslashes are
// doubled.
QString quoteExecArgument(const QString &argument)
{
    // Quoting rules of the Exec key, then the string escaping of the file format
    // (which doubles the backslashes the quoting introduced).
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A '%' is doubled so it is not read as a field code such as %f.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        // Line breaks are dropped, since one would end the key's line.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Doubling comes after quoting, so each backslash, from the path or from the quoting, is
    // doubled exactly once.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return quoted;
}

QString tryExecLine(const QString &program)
{
    // A plain string value: only the escapes of the file format, no quoting.
    QString value;
    for (const QChar c : program) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            value += c;
    }
    return QLatin1String("TryExec=") + value + QLatin1Char('\n');
}

// Both Exec lines use the same quoted program; %f hands over one file, and the Install action adds
// "-install" before it. NoDisplay keeps the entry out of menus while it still serves as a file
// handler.
QString desktopEntryText(const QString &program)
{
    const QString exe = quoteExecArgument(program);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=lumbra\n");
    text += QLatin1String("MimeType=") + mimeTypes().join(QLatin1Char(';')) + QLatin1String(";\n");
    text += QLatin1String("NoDisplay=true\n");
    text += tryExecLine(program);
    text += QLatin1String("Exec=") + exe + QLatin1String(" %f\n");
    text += QLatin1String("Actions=Install;\n\n");
    text += QStringLiteral("[Desktop Action Install]\nName=安装到手机\n");
    text += QLatin1String("Exec=") + exe + QLatin1String(" -install %f\n");
    return text;
}

// Returns the first matching line in any defaults group, trimmed and with its separators, e.g.
// "a.desktop;b.desktop;"; empty when none.
QString defaultApplication(const QString &mimeappsText, const QString &mime)
{
    bool inDefaults = false;
    const QStringList lines = mimeappsText.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (isGroupLine(line)) {
            inDefaults = line.trimmed() == defaultsGroup;
            continue;
        }
        if (inDefaults && keyOf(line) == mime)
            return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return QString();
}

// The first line for mime in a defaults group is replaced, or removed when value is empty, and
// every later duplicate is removed. With none found, the line goes right after the first defaults
// header, or into a new group at the end. Example: "[Added Associations]\nx=y\n" with M and V
// gives "[Added Associations]\nx=y\n\n[Default Applications]\nM=V\n".
QString withDefaultApplication(const QString &mimeappsText, const QString &mime, const QString &value)
{
    QStringList lines = mimeappsText.isEmpty() ? QStringList() : mimeappsText.split(QLatin1Char('\n'));
    // The empty piece after a final newline is dropped so appended lines don't follow a stray
    // blank; the join below adds the newline back.
    const bool endsWithNewline = !lines.isEmpty() && lines.last().isEmpty();
    if (endsWithNewline)
        lines.removeLast();
    const QString newLine = mime + QLatin1Char('=') + value;
    int groupStart = -1;
    bool inDefaults = false;
    bool done = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (isGroupLine(lines.at(i))) {
            inDefaults = lines.at(i).trimmed() == defaultsGroup;
            if (inDefaults && groupStart < 0)
                groupStart = i;
            continue;
        }
        if (!inDefaults || keyOf(lines.at(i)) != mime)
            continue;
        if (value.isEmpty() || done) {
            // i-- keeps the index on the line that moved into the removed one's place.
            lines.removeAt(i--);
        } else {
            lines[i] = newLine;
        }
        done = true;
    }
    if (!done && !value.isEmpty()) {
        if (groupStart < 0) {
            // One blank line separates the new group, unless the last line is already blank.
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines << QString();
            lines << defaultsGroup << newLine;
        } else {
            lines.insert(groupStart + 1, newLine);
        }
    }
    // A list left with no lines is written as an empty file.
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Returns false if any write or removal fails, but still tries every step after a failure.
bool apply(bool on, const QString &program, QSettings &store)
{
    const QString ours = QLatin1String(desktopId) + QLatin1Char(';');
    const QString listPath = mimeappsPath();
    const QString listText = readFile(listPath);

    bool ok = true;
    // The entry is written before the list names it.
    if (on)
        ok = XdgFile::write(desktopEntryPath(), desktopEntryText(program));

    // Each type keeps its own previous owner.
    QString nextText = listText;
    bool stillOurs = false;
    for (const QString &mime : mimeTypes()) {
        const Entry entry{defaultApplication(nextText, mime), store.value(backupKey(mime)).toString()};
        const Entry next = setOrRestore(entry, ours, on);
        if (next.backup.isEmpty())
            store.remove(backupKey(mime));
        else
            store.setValue(backupKey(mime), next.backup);
        // The text changes only for types whose default changes, so switching on twice leaves it
        // equal and skips the write below.
        if (next.current != entry.current)
            nextText = withDefaultApplication(nextText, mime, next.current);
        // True when any type's default after its step equals our entry.
        stillOurs = stillOurs || next.current == ours;
    }
    // Backups are flushed before the list is written.
    store.sync();

    // The write is on the left of &&, so it still runs when the entry write failed.
    if (nextText != listText)
        ok = XdgFile::write(listPath, nextText) && ok;

    // Our own entry goes only once nothing points at it any more.
    if (!on && !stillOurs && QFile::exists(desktopEntryPath()))
        ok = QFile::remove(desktopEntryPath()) && ok;
    return ok;
}

} // namespace ApkAssociation
