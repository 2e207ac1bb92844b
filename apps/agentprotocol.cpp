/*
 * Stateless helpers for talking to the on-device agent and reading the market's replies. They
 * provide command names and per-command byte and time limits, the JSON request, and parsers for
 * adb output (the df listing, the agent's port file, the forward result). They also turn the
 * agent's app list and the market's game lookups into records, and produce the two refusal texts
 * that decide whether a downloaded APK may be installed. Malformed input yields empty or zero
 * results instead of errors.
 */
#include "apps/agentprotocol.h"

#include "app/json.h"
#include "app/paths.h"
#include "device/toolrunner.h"

#include <QSet>
#include <QVariantMap>

namespace AgentProtocol {

// A value outside the five named commands gets an empty name.
QString commandName(Command command)
{
    switch (command) {
    case Connect: return QStringLiteral("cmd_connect");
    case AndroidVersion: return QStringLiteral("cmd_genAndroidVersion");
    case AppList: return QStringLiteral("cmd_genAppList");
    case Icon: return QStringLiteral("cmd_genIcon");
    case Close: return QStringLiteral("cmd_close");
    }
    return QString();
}

// Byte limits for one reply: AppList 102400 (100 KiB), Icon 10485760 (10 MiB), Close 0, everything
// else 1 KiB.
qint64 replyLimit(Command command)
{
    switch (command) {
    case AppList: return 102400;
    case Icon: return 10485760;
    case Close: return 0;
    default: return 1024;
    }
}

// Byte limits for all data of a command: AppList 8 MiB, Icon the same 10 MiB as its single limit,
// Close 0, everything else 64 KiB.
qint64 replyTotalLimit(Command command)
{
    switch (command) {
    case AppList: return 8 * 1024 * 1024;
    case Icon: return 10485760;
    case Close: return 0;
    default: return 64 * 1024;
    }
}

// Time limits in milliseconds: Connect 20 s, AppList 30 s, all others 10 s.
int replyTimeLimitMs(Command command)
{
    switch (command) {
    case Connect: return 20000;
    case AppList: return 30000;
    default: return 10000;
    }
}

// Builds one JSON object with the fixed signature, the command name and, only when it is not
// empty, the param.
QByteArray request(Command command, const QString &param)
{
    QVariantMap map;
    map.insert(QStringLiteral("sig"), QStringLiteral("qmx-client-5037"));
    map.insert(QStringLiteral("commond"), commandName(command));
    if (!param.isEmpty())
        map.insert(QStringLiteral("param"), param);
    return Json::serialize(map);
}

// The last field that contains "sdcard" in any case and starts with '/' wins; with none, the
// default stays. For example, "/storage/sdcard0" is taken, but "sdcard" alone is not.
QString sdPathFromDf(const QString &dfOutput)
{
    QString path = QStringLiteral("/mnt/sdcard/");
    for (const QString &field : ToolRunner::splitFields(dfOutput)) {
        // Only a path can become the pull's source: a field that reads as an
        // option or a relative name is not one.
        if (field.toLower().contains(QLatin1String("sdcard")) && field.startsWith(QLatin1Char('/')))
            path = field;
    }
    return path;
}

// Only digits may remain after trimming: "8090\n" gives 8090, while "80a", "70000" and an empty
// file give 0.
quint16 portFromFile(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    for (char c : trimmed) {
        if (c < '0' || c > '9')
            return 0;
    }
    bool ok = false;
    const uint port = trimmed.toUInt(&ok);
    return ok && port <= 65535 ? quint16(port) : 0;
}

// On success a port that was asked for is returned as it is. When adb chose the port, its last
// non-empty line is read: "* daemon started\n41234\n" gives 41234, and 0 or text gives 0.
quint16 forwardedPort(quint16 requested, int exitCode, const QString &output)
{
    if (exitCode != 0)
        return 0;
    if (requested != 0)
        return requested;
    // adb may say something about its server first; the port is the last line.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return 0;
    bool ok = false;
    const uint port = lines.last().trimmed().toUInt(&ok);
    return ok && port > 0 && port < 65536 ? quint16(port) : 0;
}

bool isAgentHandshake(const QVariant &reply)
{
    // Anything that is not a map, or a map whose server-sig differs, is not the agent.
    return reply.toMap().value(QStringLiteral("server-sig")).toString() == QLatin1String("qmx-server-5037");
}

static bool isText(const QVariant &value)
{
    // Only a real string counts, so a numeric name or package is rejected instead of being
    // converted.
    return value.typeId() == QMetaType::QString;
}

// Numbers come as integers of any width, doubles, or (from a careless agent)
// text; anything that is not a whole non-negative number reads as 0.
static quint64 wholeNumber(const QVariant &value)
{
    bool ok = false;
    switch (value.typeId()) {
    case QMetaType::Double: {
        const double d = value.toDouble();
        // 1.8e19 is just below 2^64, so the cast fits. Negatives and NaN give 0, and fractions are
        // cut off: 12.9 gives 12.
        return d >= 0 && d < 1.8e19 ? quint64(d) : 0;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong() > 0 ? quint64(value.toLongLong()) : 0;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    // Text must parse as a whole number, so "abc" gives 0.
    case QMetaType::QString: {
        const quint64 n = value.toULongLong(&ok);
        return ok ? n : 0;
    }
    default:
        return 0;
    }
}

QList<ListedApp> appsFromList(const QVariant &reply, const QByteArray &defaultIcon, int *count, bool *valid)
{
    QList<ListedApp> apps;
    // count is the size of the whole list, including entries skipped below; a reply that is not a
    // list gives valid false, count 0 and no apps.
    const bool isList = reply.typeId() == QMetaType::QVariantList;
    if (valid)
        *valid = isList;
    const QVariantList entries = reply.toList();
    if (count)
        *count = isList ? int(entries.size()) : 0;
    QSet<QString> seen;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        const QVariant package = map.value(QStringLiteral("iconName"));
        if (!isText(package) || package.toString().isEmpty())
            continue;
        ListedApp listed;
        App &app = listed.app;
        app.packageName = package.toString();
        // The agent's own package is never listed, and a repeated package keeps only its first
        // entry.
        if (app.packageName == QLatin1String(agentPackage) || seen.contains(app.packageName))
            continue;
        seen.insert(app.packageName);
        const QVariant name = map.value(QStringLiteral("name"));
        app.appName = isText(name) && !name.toString().isEmpty() ? name.toString() : app.packageName;
        const quint64 size = wholeNumber(map.value(QStringLiteral("size")));
        // A size of 0 or an unreadable size gives a fixed placeholder text instead of a formatted
        // size.
        app.size = size > 0 ? formatSize(QString::number(size)) : QStringLiteral("未知");
        const QVariant versionName = map.value(QStringLiteral("versionName"));
        app.version = isText(versionName) ? versionName.toString() : QString();
        // Clamped to INT_MAX, so a huge value cannot wrap into a negative int.
        listed.versionCode = int(qMin<quint64>(wholeNumber(map.value(QStringLiteral("version"))), INT_MAX));
        app.versionCode = qint16(listed.versionCode);
        app.icon = defaultIcon;
        apps.append(listed);
    }
    return apps;
}

// One {"slug", "version"} object per app, in the same order as the apps.
QByteArray lookupBody(const QList<ListedApp> &apps)
{
    QVariantList list;
    for (const ListedApp &listed : apps) {
        QVariantMap entry;
        entry.insert(QStringLiteral("slug"), listed.app.packageName);
        entry.insert(QStringLiteral("version"), listed.versionCode);
        list.append(entry);
    }
    return Json::serialize(list);
}

// Ids come as numbers or text; both are keys as text.
static QString idText(const QVariant &value)
{
    // Doubles and every other type give an empty id, which makes callers skip the entry.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return QString();
    }
}

// An entry counts only with a text slug and an id; size is optional and is formatted from its text
// form.
QList<KnownGame> knownGames(const QVariant &reply)
{
    QList<KnownGame> games;
    for (const QVariant &entry : reply.toList()) {
        const QVariantMap map = entry.toMap();
        KnownGame game;
        game.slug = isText(map.value(QStringLiteral("slug"))) ? map.value(QStringLiteral("slug")).toString() : QString();
        game.id = idText(map.value(QStringLiteral("id")));
        if (game.slug.isEmpty() || game.id.isEmpty())
            continue;
        const QVariant size = map.value(QStringLiteral("size"));
        if (size.isValid() && !size.toString().isEmpty())
            game.size = formatSize(size.toString());
        games.append(game);
    }
    return games;
}

QList<GameDetails> gameDetails(const QVariant &reply)
{
    const QVariantMap map = reply.toMap();
    QVariantList objects;
    // Accepts either {"games": [...]} or a single game object that has an id; anything else gives
    // no details.
    if (map.contains(QStringLiteral("games")))
        objects = map.value(QStringLiteral("games")).toList();
    else if (map.contains(QStringLiteral("id")))
        objects.append(map);
    QList<GameDetails> details;
    for (const QVariant &object : objects) {
        const QVariantMap game = object.toMap();
        GameDetails detail;
        detail.id = idText(game.value(QStringLiteral("id")));
        if (detail.id.isEmpty())
            continue;
        detail.description = game.value(QStringLiteral("description")).toString();
        details.append(detail);
    }
    return details;
}

// The digest is trimmed and lowercased, so an uppercase digest is accepted; anything other than 64
// hex digits gives an empty string, which counts as no statement.
QString statedSha256(const QVariant &agentInfo)
{
    const QVariant value = agentInfo.toMap().value(QStringLiteral("sha256"));
    if (!isText(value))
        return QString();
    const QString digest = value.toString().trimmed().toLower();
    if (digest.size() != 64)
        return QString();
    for (QChar c : digest) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return QString();
    }
    return digest;
}

QString agentApkRefusal(const QString &actualSha256, const QString &statedSha256)
{
    // With nothing stated the APK is not refused here; the comparison ignores case.
    if (statedSha256.isEmpty() || actualSha256.compare(statedSha256, Qt::CaseInsensitive) == 0)
        return QString();
    return QStringLiteral("下载的手机助手安装包与市场给出的校验值不符，可能在传输中被篡改，"
                          "为安全起见没有安装到手机上。请检查网络后重新连接手机再试。");
}

QString agentPackageRefusal(const QString &packageName)
{
    // In the message, the name is cut to 200 characters, and an empty name is replaced by a fixed
    // text.
    if (packageName == QLatin1String(agentPackage))
        return QString();
    return QStringLiteral("下载的文件不是手机助手的安装包（包名为“%1”），为安全起见没有安装到手机上。"
                          "请稍后重新连接手机再试。")
        .arg(packageName.isEmpty() ? QStringLiteral("无法读取") : packageName.left(200));
}

} // namespace AgentProtocol
