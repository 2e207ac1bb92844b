/*
 * Tells whether the executable came from the program's package: isPackagedProgram checks the
 * folder prefix, owners runs dpkg-query -S, and ownersFromQuery turns its lines into package
 * names.
 */
#include "platform/debianpackage.h"

#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace DebianPackage {

namespace {
// The query gets ten seconds, and at most 64 KiB of its output is read.
constexpr int queryLimitMs = 10000;
constexpr qint64 queryOutputLimit = 64 * 1024;
} // namespace

QString programPackage() { return QStringLiteral("lumbra"); }

QString programFolder() { return QStringLiteral("/usr/lib/lumbra/"); }

// Example: "lumbra, other:amd64: /usr/lib/lumbra/x" loses its tail, splits at commas and drops the
// architecture, giving "lumbra" and "other"; repeats are skipped and order is kept.
QStringList ownersFromQuery(const QString &output, const QString &path)
{
    QStringList packages;
    const QString tail = QStringLiteral(": ") + path;
    for (const QString &rawLine : output.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        // "diversion by x from: /p" and "diversion by x to: /p" name no owner.
        if (!line.endsWith(tail) || line.startsWith(QLatin1String("diversion by ")))
            continue;
        for (const QString &name : line.chopped(tail.size()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // "name:arch" for packages of several architectures.
            const QString package = name.trimmed().section(QLatin1Char(':'), 0, 0);
            if (!package.isEmpty() && !packages.contains(package))
                packages << package;
        }
    }
    return packages;
}

QStringList owners(const QString &path)
{
    const QString dpkgQuery = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    if (dpkgQuery.isEmpty())
        return {};
    QProcess query;
    query.setStandardErrorFile(QProcess::nullDevice());
    query.start(dpkgQuery, {QStringLiteral("-S"), path}, QIODevice::ReadOnly);
    // A query that hangs is killed and yields no owners, the same as no dpkg.
    if (!query.waitForFinished(queryLimitMs)) {
        query.kill();
        query.waitForFinished(2000);
        qWarning().noquote() << "dpkg-query -S" << path << "gave no answer in time";
        return {};
    }
    // A failed or crashed query counts as naming no owner.
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    return ownersFromQuery(QString::fromUtf8(query.read(queryOutputLimit)), path);
}

bool isPackagedProgram(const QString &executable)
{
    // The path is cleaned first so ".." parts cannot slip past the prefix test.
    const QString path = QDir::cleanPath(executable);
    if (!path.startsWith(programFolder()))
        return false;
    return owners(path).contains(programPackage());
}

} // namespace DebianPackage
