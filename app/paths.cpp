/*
 * Decides where the program keeps its files and which ports and service address it uses.
 * dataFolder() picks the data folder once per process, preferring a private folder under the
 * user's cache location and falling back to a fresh mkdtemp folder in the temp area;
 * dataFilePath() builds on it. isInTemporaryDataFolder() recognises that fallback by its per-user
 * name prefix. Ports and the market URL come from environment variables with built-in defaults.
 */
#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// The data folder holds logs, pulled APKs and caches: it must be ours alone.
static QString privateDataFolder(const QString &path)
{
    const QString folder = makePrivateFolder(path);
    if (folder.isEmpty())
        qWarning("data folder %s is not a private folder of this user", qPrintable(path));
    return folder;
}

static QString temporaryDataFolderPrefix()
{
    // Example: with temp path /tmp and uid 1000 this is "/tmp/qmx-1000-", to which mkdtemp appends
    // six random characters.
    return QDir::tempPath() + QLatin1String("/qmx-") + QString::number(::getuid()) + QLatin1Char('-');
}

// The temp path may run through a symlink, so the absolute path is compared with both the plain
// and the resolved prefix, and the fully resolved path with the resolved one; a missing path
// resolves to empty and only the textual checks apply.
bool isInTemporaryDataFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString prefix = temporaryDataFolderPrefix();
    const QString canonicalTemp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QString canonicalPrefix = canonicalTemp + QLatin1String("/qmx-") + QString::number(::getuid()) + QLatin1Char('-');
    const QString absolute = QDir::cleanPath(QFileInfo(nativePath(path)).absoluteFilePath());
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return absolute.startsWith(prefix) || absolute.startsWith(canonicalPrefix)
           || (!canonical.isEmpty() && canonical.startsWith(canonicalPrefix));
}

QString dataFolder()
{
    // The lambda runs once under thread-safe static initialisation; later calls return the same
    // string.
    static const QString folder = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QLatin1String("/.cache");
        QString path = privateDataFolder(base + QLatin1String("/qmx"));
        if (path.isEmpty()) {
            // A fresh folder that nobody else can have prepared: a fixed name in
            // the shared temp folder could be someone else's.
            QByteArray pattern = QFile::encodeName(temporaryDataFolderPrefix() + QLatin1String("XXXXXX"));
            if (::mkdtemp(pattern.data()))
                path = privateDataFolder(QFile::decodeName(pattern));
        }
        if (path.isEmpty()) {
            // Not through the message handler: it writes into this very folder.
            std::fputs("no private data folder could be made\n", stderr);
            std::abort();
        }
        return nativePath(path + QLatin1Char('/'));
    }();
    return folder;
}

QString dataFilePath(const QString &name)
{
    return nativePath(dataFolder() + name);
}

QString nativePath(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("(\\\\|\\/|/)"));
    QString result = path;
    result.replace(separators, QString(QDir::separator()));
    return result;
}

static quint16 portFromEnvironment(const char *name, quint16 fallback)
{
    bool ok = false;
    const uint port = qEnvironmentVariable(name).toUInt(&ok);
    // A value that does not parse, is 0, or is 65536 or more falls back: "70000" gives the
    // fallback.
    return (ok && port > 0 && port < 65536) ? quint16(port) : fallback;
}

quint16 adbServerPort()
{
    return portFromEnvironment("ANDROID_ADB_SERVER_PORT", 5037);
}

quint16 agentForwardPort()
{
    return portFromEnvironment("LUMBRA_AGENT_PORT", 0);
}

QString marketBaseUrl()
{
    QString url = qEnvironmentVariable("LUMBRA_MARKET_URL");
    if (url.isEmpty())
        url = QStringLiteral(LUMBRA_DEFAULT_MARKET_URL);
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

// Text holding a unit letter passes through with m, k and g upper-cased. Otherwise it is a byte
// count divided by 1024 while above 1024, up to G: "1536" gives "1.5 K", "1024" stays "1024 B",
// and non-numeric text reads as 0.
QString formatSize(const QString &size)
{
    static const char *const units[] = {"M", "K", "G", "m", "k", "g"};
    for (const char *unit : units) {
        if (size.contains(QLatin1String(unit))) {
            QString result = size;
            result.replace(QLatin1Char('m'), QLatin1Char('M'));
            result.replace(QLatin1Char('k'), QLatin1Char('K'));
            result.replace(QLatin1Char('g'), QLatin1Char('G'));
            return result;
        }
    }
    const qint64 n = size.toLongLong();
    if (n <= 1024)
        return QString::number(n) + QLatin1String(" B");
    double v = double(n) / 1024;
    const char *unit = " K";
    if (v > 1024) {
        v /= 1024;
        unit = " M";
        if (v > 1024) {
            v /= 1024;
            unit = " G";
        }
    }
    return QString::number(v, 'f', 1) + QLatin1String(unit);
}
