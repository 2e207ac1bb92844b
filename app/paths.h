#pragma once
// Paths, ports and the market address shared by every subsystem.
#include "platform/privatefolder.h"

#include <QString>
#include <QStringList>

// The per-user private data folder ("qmx" under the user's cache folder), with
// a trailing separator. Created mode 0700 on first use; computed once.
QString dataFolder();
// dataFolder() followed by name, in native form.
QString dataFilePath(const QString &name);
// Whether path lies inside a temporary data folder, the fresh one taken when
// the usual data folder cannot be made (this start's or an earlier one's).
// Such a folder lasts only as long as the temporary area keeps it.
bool isInTemporaryDataFolder(const QString &path);
// Every backslash, escaped slash or slash becomes the native separator.
QString nativePath(const QString &path);

// The adb server port: ANDROID_ADB_SERVER_PORT when set (as adb itself reads it), else 5037.
quint16 adbServerPort();
// The local port forwarded to the on-device agent: LUMBRA_AGENT_PORT when set,
// else 0 (adb picks a free one: a fixed port may be held by another program).
quint16 agentForwardPort();
// The market web service base URL (ends in "/"): LUMBRA_MARKET_URL when set, else the build default.
QString marketBaseUrl();

// A size text for display: "1024 B", "1.5 K", "12.0 M"; texts with a unit letter pass through.
QString formatSize(const QString &size);
