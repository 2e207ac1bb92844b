/*
 * Turns the program's argument list into one StartupRequest. The first argument, lower-cased,
 * chooses the kind of start; only the install kinds read further arguments. "--serial" and
 * "--all-phones" go through a stricter parser that reports a reason in error instead of skipping
 * bad files. Paths handed on to a running instance are made absolute first.
 */
#include "app/startup.h"

#include "app/installfiles.h"

#include <QDir>

namespace {

const QString serialSwitch = QStringLiteral("--serial");
const QString allPhonesSwitch = QStringLiteral("--all-phones");

// "--serial SERIAL FILE..." and "--all-phones FILE...": every file named must
// be an installable package, since a script that named something else would
// otherwise learn of it only from what did not get installed.
void parsePhoneInstall(const QStringList &arguments, StartupRequest &request)
{
    request.which = StartupRequest::InstallOnPhones;
    // Index 0 is the program and index 1 the switch, so the serial or the first file is at index
    // 2.
    int next = 2;
    if (request.firstArgument == serialSwitch) {
        // value() gives an empty string past the end, so "lumbra --serial" is caught by the empty
        // check below instead of reading out of range.
        const QString serial = arguments.value(next).trimmed();
        // A switch in the serial's place, as in "--serial --all-phones a.apk", is refused rather
        // than taken for a serial.
        if (serial.isEmpty() || serial.startsWith(QLatin1Char('-'))) {
            request.error = QStringLiteral("“--serial”后面需要手机的序列号（可用“adb devices”查看），例如：\n"
                                           "lumbra --serial 序列号 游戏.apk");
            return;
        }
        request.serial = serial;
        ++next;
    } else {
        request.allPhones = true;
    }
    for (int i = next; i < arguments.size(); ++i) {
        const QString &file = arguments.at(i);
        // Only ".apk" passes here: "set.xapk" stops the parse with an error.
        if (!file.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive)) {
            request.error = QStringLiteral("“%1”不是APK安装包，只能安装以 .apk 结尾的文件。").arg(file);
            // Cleared so that a request carrying an error never also carries part of a file list.
            request.apkFiles.clear();
            return;
        }
        request.apkFiles << file;
    }
    if (request.apkFiles.isEmpty())
        request.error = QStringLiteral("请在“%1”后面给出要安装的APK文件。").arg(request.firstArgument);
}

} // namespace

StartupRequest parseCommandLine(const QStringList &arguments)
{
    StartupRequest request;
    // Without arguments the request stays None with an empty firstArgument.
    if (arguments.size() < 2)
        return request;
    request.firstArgument = arguments.at(1).toLower();
    const QString &first = request.firstArgument;
    if (first == serialSwitch || first == allPhonesSwitch) {
        parsePhoneInstall(arguments, request);
    } else if (first == QLatin1String("-min")) {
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
        // The loop starts at 1, so a first argument that is itself a package is kept.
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
