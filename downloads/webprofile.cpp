/*
 * Creates the shared browser profile on first use and adds the engine's language flag to the
 * environment.
 */
#include "downloads/webprofile.h"

#include "app/paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QWebEngineProfile>

QWebEngineProfile *marketWebProfile()
{
    // Built by the lambda on the first call and parented to the application object. The named
    // profile keeps storage and a 64 MiB disk cache under the data folder's "web" subfolder.
    static QWebEngineProfile *profile = [] {
        auto *p = new QWebEngineProfile(QStringLiteral("lumbra"), QCoreApplication::instance());
        const QString folder = QDir::fromNativeSeparators(dataFilePath(QStringLiteral("web")));
        p->setPersistentStoragePath(folder + QStringLiteral("/storage"));
        p->setCachePath(folder + QStringLiteral("/cache"));
        p->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        p->setHttpCacheMaximumSize(64 * 1024 * 1024);
        p->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
        qDebug().noquote() << "web cache:" << QDir::toNativeSeparators(folder);
        return p;
    }();
    return profile;
}

void prepareWebEngineLocale()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A --lang already set in the environment is left as it is; otherwise the flag is appended
    // after any existing flags, separated by a space.
    if (flags.contains("--lang="))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += "--lang=zh-CN";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}
