#pragma once
// The two list files of the install queue in the data folder, in the binary
// data stream's default form:
//   "AppItemFormApps-2453689"  qint16 count; per row App, bool paused,
//                              bool installFailed, qint64 totalBytes
//   "installedFileName-542316E" qint16 count; per row App, QString time
// After the rows, a tail the older lists lack (and older readers never reach):
//   quint32 0x6C707431; qint16 count; per row QString serial, QString model
// the phone each row installs on. The rows of a list without it have no
// phone (they go to the chosen one); a tail that does not read whole makes
// the list unreadable.
// Written beside and renamed over the old file, so a crash keeps the last
// complete list; the rows are read back whole or not at all.
#include "apps/app.h"

#include <QList>
#include <optional>

struct InstallingEntry
{
    App app;
    bool paused = false;
    bool installFailed = false;
    qint64 totalBytes = 0;
};

struct InstalledEntry
{
    App app;
    QString time;
};

namespace QueueFiles {
QString installingPath();
QString installedPath();

// What a list may say of a row's phone: plain text, cut to a sane length.
QString cleanSerial(const QString &serial);
QString cleanModel(const QString &model);

QByteArray encode(const QList<InstallingEntry> &rows);
QByteArray encode(const QList<InstalledEntry> &rows);
// nullopt for a file that is cut short, malformed or carries a negative count.
std::optional<QList<InstallingEntry>> decodeInstalling(const QByteArray &bytes);
std::optional<QList<InstalledEntry>> decodeInstalled(const QByteArray &bytes);

// A row of the installing list as read back, made safe to use; false when
// it is dropped. The list is no proof: a download goes on only from a web
// address and only into a plain file right inside downloadFolder (one that
// lies elsewhere or is a link starts over under a new name there); the file
// of any other row is only read.
bool checkRestored(InstallingEntry &entry, const QString &downloadFolder);

// Atomic replace; an empty payload removes the file (a list without rows has none).
bool write(const QString &path, const QByteArray &bytes);
// The file's bytes, empty when missing or larger than the limit (logged).
QByteArray read(const QString &path);
} // namespace QueueFiles
