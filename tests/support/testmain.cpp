/*
 * Gives the test process one private home folder in the system temp folder. isolateEnvironment()
 * points HOME and the XDG user folders below it, which must happen before the application object
 * reads them.
 */
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace lumbra::test {

static QTemporaryDir *home()
{
    // Deliberately leaked: it must outlive every static that may still write.
    static QTemporaryDir *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/lumbra-test-XXXXXX"));
    return dir;
}

QString testHome() { return home()->path(); }

void isolateEnvironment()
{
    const QString root = testHome();
    // Each variable is paired with its folder below the root; HOME takes the root itself.
    const struct { const char *var; const char *sub; } dirs[] = {
        {"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"}, {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_DATA_HOME", "/.local/share"}, {"XDG_RUNTIME_DIR", "/run"}, {"XDG_STATE_HOME", "/.local/state"},
    };
    for (const auto &d : dirs) {
        const QString path = root + QLatin1String(d.sub);
        QDir().mkpath(path);
        // Owner-only access, as the XDG rules require of the runtime folder.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(d.var, QFile::encodeName(path));
    }
    // Fixed system lists, so lookups of data and config never search folders the user's
    // environment names.
    qputenv("XDG_DATA_DIRS", "/usr/share");
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
}

} // namespace lumbra::test
