/*
 * Turns the installing and installed lists into bytes and back, and moves those bytes to and from
 * the data folder. encode() writes a qint16 count, the rows and then the phone tail through
 * writeTargets(). decodeRows() reads in the same order and returns nullopt at the first bad field,
 * so a caller gets every row or none. checkRestored() vets each installing row read back; write()
 * saves atomically, and read() enforces a size limit.
 */
#include "downloads/queuefiles.h"

#include "app/paths.h"
#include "downloads/downloadname.h"
#include "downloads/installlink.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace {
// read() returns nothing for a file above 64 MiB instead of loading it whole.
constexpr qint64 maxListFileBytes = 64 * 1024 * 1024;
constexpr quint32 targetsMark = 0x6C707431;
constexpr int maxSerialChars = 128;
constexpr int maxModelChars = 64;

// Keeps printable characters that are not format characters until limit of them are kept, then
// trims both ends. Leading spaces count toward the limit; example: "  ab" with limit 3 keeps "  a"
// and trims it to "a".
QString cleanText(const QString &text, int limit)
{
    QString clean;
    for (const QChar c : text) {
        if (clean.size() >= limit)
            break;
        // One line of printable text; anything else would shape the row.
        if (c.isPrint() && c.category() != QChar::Other_Format)
            clean.append(c);
    }
    return clean.trimmed();
}

template <typename Entry>
void writeTargets(QDataStream &out, const QList<Entry> &rows, qsizetype count)
{
    // encode() caps count at 32767, so it fits the qint16. Serial and model are written for
    // exactly the rows the body holds.
    out << targetsMark << qint16(count);
    for (qsizetype i = 0; i < count; ++i)
        out << rows[i].app.target.serial << rows[i].app.target.model;
}

// The phones of the rows just read. A list of an older version ends with
// its rows; a tail that does not read whole makes the list unreadable, as a
// cut row does.
template <typename Entry>
bool readTargets(QDataStream &in, QList<Entry> &rows)
{
    // Nothing after the rows means an older list; its rows stay as they were read.
    if (in.atEnd())
        return true;
    quint32 mark = 0;
    qint16 count = 0;
    in >> mark >> count;
    // The tail must name exactly as many phones as rows were read. A wrong mark, a wrong count or
    // a cut header rejects the whole list.
    if (in.status() != QDataStream::Ok || mark != targetsMark || count != rows.size())
        return false;
    QList<PhoneHandle> targets;
    for (int i = 0; i < count; ++i) {
        QString serial;
        QString model;
        in >> serial >> model;
        if (in.status() != QDataStream::Ok)
            return false;
        PhoneHandle target;
        target.serial = QueueFiles::cleanSerial(serial);
        // The model is kept only when the cleaned serial gives a valid handle.
        if (target.isValid())
            target.model = QueueFiles::cleanModel(model);
        targets << target;
    }
    // Targets are assigned only after the whole tail has been read, so a failure partway never
    // changes a row.
    for (int i = 0; i < count; ++i)
        rows[i].app.target = targets.at(i);
    return true;
}
} // namespace

namespace QueueFiles {

QString installingPath() { return dataFilePath(QStringLiteral("AppItemFormApps-2453689")); }
QString installedPath() { return dataFilePath(QStringLiteral("installedFileName-542316E")); }

// Example: "-rm" or "ab cd" becomes an empty serial, so a serial from a list is never an option
// and never splits into two arguments.
QString cleanSerial(const QString &serial)
{
    const QString clean = cleanText(serial, maxSerialChars);
    // adb takes it as the "-s" argument: never an option.
    return clean.startsWith(QLatin1Char('-')) || clean.contains(QLatin1Char(' ')) ? QString() : clean;
}

QString cleanModel(const QString &model) { return cleanText(model, maxModelChars); }

QByteArray encode(const QList<InstallingEntry> &rows)
{
    QByteArray bytes;
    // An empty list gives empty bytes, and write() turns those into removing the file.
    if (rows.isEmpty())
        return bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Rows past 32767 are not written because the count is a qint16. The tail uses the same count,
    // so readTargets() finds the two equal.
    const qsizetype count = qMin<qsizetype>(rows.size(), 32767);
    out << qint16(count);
    for (qsizetype i = 0; i < count; ++i)
        out << rows[i].app << rows[i].paused << rows[i].installFailed << rows[i].totalBytes;
    writeTargets(out, rows, count);
    return bytes;
}

QByteArray encode(const QList<InstalledEntry> &rows)
{
    QByteArray bytes;
    if (rows.isEmpty())
        return bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    const qsizetype count = qMin<qsizetype>(rows.size(), 32767);
    out << qint16(count);
    for (qsizetype i = 0; i < count; ++i)
        out << rows[i].app << rows[i].time;
    writeTargets(out, rows, count);
    return bytes;
}

template <typename Entry, typename ReadOne>
static std::optional<QList<Entry>> decodeRows(const QByteArray &bytes, ReadOne readOne)
{
    QDataStream in(bytes);
    qint16 count = 0;
    in >> count;
    // A negative count is rejected here. A count larger than the rows present fails inside the
    // loop when the stream runs short.
    if (in.status() != QDataStream::Ok || count < 0)
        return std::nullopt;
    QList<Entry> rows;
    for (int i = 0; i < count; ++i) {
        Entry entry;
        // readOne reads the fields in the order encode() wrote them. A row cut short sets the
        // stream status and ends the decode.
        readOne(in, entry);
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        rows.append(entry);
    }
    if (!readTargets(in, rows))
        return std::nullopt;
    return rows;
}

std::optional<QList<InstallingEntry>> decodeInstalling(const QByteArray &bytes)
{
    return decodeRows<InstallingEntry>(bytes, [](QDataStream &in, InstallingEntry &e) {
        in >> e.app >> e.paused >> e.installFailed >> e.totalBytes;
    });
}

std::optional<QList<InstalledEntry>> decodeInstalled(const QByteArray &bytes)
{
    return decodeRows<InstalledEntry>(bytes, [](QDataStream &in, InstalledEntry &e) { in >> e.app >> e.time; });
}

bool checkRestored(InstallingEntry &entry, const QString &downloadFolder)
{
    App &app = entry.app;
    // Rows built from an APK file, or with no download address, need no check and are kept.
    if (app.fromApkFile || app.downloadUrl.isEmpty())
        return true;
    if (!isWebAddress(QUrl(app.downloadUrl))) {
        qWarning().noquote() << "install queue: a download from a non-web address dropped:" << app.downloadUrl;
        return false;
    }
    // A file outside the download folder is not reused: the name and byte count are cleared, so
    // the row stays but its download starts from zero.
    if (!app.fileName.isEmpty() && !isInsideDownloadFolder(app.fileName, downloadFolder)) {
        qWarning().noquote() << "install queue: download file outside the download folder not used:" << app.fileName;
        app.fileName.clear();
        app.bytes = 0;
    }
    return true;
}

bool write(const QString &path, const QByteArray &bytes)
{
    // An empty payload means no rows: the file is removed, and a file that is already missing
    // counts as success.
    if (bytes.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            qWarning().noquote() << "install queue: cannot remove" << path;
            return false;
        }
        return true;
    }
    // QSaveFile writes to a temporary file and commit() renames it over path, so any failure
    // leaves the old list intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning().noquote() << "install queue: cannot save" << path << file.errorString();
        return false;
    }
    return true;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    // The size is checked before opening; an oversized file reads as empty, the same as a missing
    // one.
    if (file.size() > maxListFileBytes) {
        qWarning().noquote() << "install queue: list file too large, ignored:" << path;
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "install queue: cannot read" << path << file.errorString();
        return QByteArray();
    }
    return file.readAll();
}

} // namespace QueueFiles
