#include "app/startup.h"

#include "app/installfiles.h"

#include <QDir>

StartupRequest parseCommandLine(const QStringList &arguments)
{
    StartupRequest request;
    if (arguments.size() < 2)
        return request;
    request.firstArgument = arguments.at(1).toLower();
    const QString &first = request.firstArgument;
    if (first == QLatin1String("-min")) {
        request.which = StartupRequest::Min;
        request.minimized = true;
    } else if (first == QLatin1String("-getapp")) {
        request.which = StartupRequest::GetApp;
        request.minimized = true;
    } else if (first == QLatin1String("-uninst")) {
        request.which = StartupRequest::Uninstall;
    } else if (first == QLatin1String("-install") || first.contains(QLatin1String(".apk"))
               || first.contains(QLatin1String(".xapk"))) {
        request.which = StartupRequest::Install;
        for (int i = 1; i < arguments.size(); ++i) {
            if (InstallFiles::isInstallFile(arguments.at(i), Qt::CaseSensitive))
                request.apkFiles << arguments.at(i);
        }
    } else if (first == QLatin1String("-setup")) {
        request.which = StartupRequest::Setup;
    }
    return request;
}

bool isVersionRequest(const QString &firstArgument)
{
    const QString first = firstArgument.toLower();
    return first == QLatin1String("--version") || first == QLatin1String("-version");
}

QStringList absoluteApkPaths(const QStringList &files, const QString &folder)
{
    QStringList paths;
    for (const QString &file : files)
        paths << QDir::cleanPath(QDir(folder).absoluteFilePath(file));
    return paths;
}
