#pragma once
// What is sent to the on-device agent and to the market's game lookup, and
// how their replies are read. Pure functions: no socket, no network.
#include "apps/app.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace AgentProtocol {

inline constexpr char agentPackage[] = "cn.qmx.market";
inline constexpr char agentComponent[] = "cn.qmx.market/.activity.PcMobileActivity";
inline constexpr char portFileName[] = "qmx-socket-adb";

enum Command { Connect, AndroidVersion, AppList, Icon, Close };

// The agent's name of a command ("cmd_connect", ...).
QString commandName(Command command);
// The most bytes taken from the socket in one read of a reply of the command.
qint64 replyLimit(Command command);
// The most bytes a whole reply of the command may have: far above any honest
// reply, only there to stop a runaway agent.
qint64 replyTotalLimit(Command command);
// The time a whole reply of the command may take, first byte to last.
int replyTimeLimitMs(Command command);
// One request: { "commond" : ..., "param" : ..., "sig" : "qmx-client-5037" },
// "param" only when not empty.
QByteArray request(Command command, const QString &param = QString());

// The SD card folder named by "df" output: the last field that contains
// "sdcard" (any case) and is an absolute path; "/mnt/sdcard/" when none is.
QString sdPathFromDf(const QString &dfOutput);
// The port written in the port file; 0 unless the text is a decimal number
// from 1 to 65535 (blanks around it allowed).
quint16 portFromFile(const QByteArray &text);

// The local port an "adb forward tcp:<requested> tcp:N" run bound, from its
// exit code and output; 0 when it bound none. With requested 0 adb picks the
// port and prints it; a fixed port is bound only when adb says so by its
// exit code ("cannot bind listener" otherwise).
quint16 forwardedPort(quint16 requested, int exitCode, const QString &output);

// The most bytes the port file may have; anything longer is no port file.
inline constexpr qint64 portFileLimit = 64;

// The reply of cmd_connect is the agent's.
bool isAgentHandshake(const QVariant &reply);

struct ListedApp
{
    App app;
    int versionCode = 0;
};
// The records of a cmd_genAppList reply, in order: one per object with a
// package name ("iconName"), each package once, the agent's own entry left
// out. *count is the number of entries the agent listed (its own included);
// *valid is false when the reply is not a list.
QList<ListedApp> appsFromList(const QVariant &reply, const QByteArray &defaultIcon, int *count,
                              bool *valid);

// The versions lookup body: [ { "slug" : package, "version" : code }, ... ].
QByteArray lookupBody(const QList<ListedApp> &apps);

struct KnownGame
{
    QString slug;
    QString id;
    QString size; // the market's size text; empty when it names none
};
// The games of a versions lookup reply that name a slug and an id.
QList<KnownGame> knownGames(const QVariant &reply);

struct GameDetails
{
    QString id;
    QString description;
};
// One game object, or { "games" : [ game objects ] }.
QList<GameDetails> gameDetails(const QVariant &reply);

// The market's statement about the agent APK ({"sha256": "<64 hex digits>", ...}):
// the digest in lower case, empty when the answer names none or a malformed one.
QString statedSha256(const QVariant &agentInfo);
// Why the downloaded agent APK must not go on the phone, as the user reads it;
// empty when it may as far as its bytes go. When the market states a SHA-256
// the file must have it. The market states none today and serves plain HTTP:
// then the file's package decides (agentPackageRefusal), and the phone keeps
// the signing key continuous, refusing an update signed by another key.
QString agentApkRefusal(const QString &actualSha256, const QString &statedSha256);
// Why an APK whose badging names packageName is not the agent's; empty when it is.
QString agentPackageRefusal(const QString &packageName);

} // namespace AgentProtocol
