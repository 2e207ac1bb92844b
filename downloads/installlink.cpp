/*
 * Plain string and URL checks for the market's link forms, holding no state. The marks are found
 * anywhere in an href, and every address check uses the same http-or-https-with-host test before
 * anything is opened or fetched.
 */
#include "downloads/installlink.h"

#include "app/installfiles.h"

#include <QStringList>

namespace {
const QString kInstallMark = QStringLiteral("rozurir://type=apk");
const QString kOutsideMark = QStringLiteral("rozurir://type=link");
}

bool isInstallLink(const QString &href)
{
    return href.contains(kInstallMark);
}

bool isOutsideLink(const QString &href)
{
    return href.contains(kOutsideMark);
}

InstallLink parseInstallLink(const QString &href)
{
    InstallLink link;
    const QStringList parts = href.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = part.left(eq);
        const QString value = part.mid(eq + 1);
        // A key given twice keeps its last value.
        if (key == QLatin1String("name"))
            link.name = value;
        else if (key == QLatin1String("icon"))
            link.iconUrl = value;
        else if (key == QLatin1String("url"))
            link.apkUrl = value;
    }
    return link;
}

QString outsideLinkTarget(const QString &href)
{
    const int at = href.indexOf(QLatin1String("url="));
    if (at < 0)
        return QString();
    // Four is the length of "url=".
    return href.mid(at + 4);
}

bool mayOpenInBrowser(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QUrl marketLinkTarget(const QString &href, const QString &baseUrl)
{
    const QUrl link(href.trimmed());
    const QString scheme = link.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return link;
    // Relative links ("pc/x.cgi", "/pc/x.cgi", "?q=1") resolve against the
    // service's base; anything with another scheme is not a page address.
    if (!scheme.isEmpty())
        return QUrl();
    return QUrl(baseUrl).resolved(link);
}

bool isApkAddress(const QString &url)
{
    // The path is tested first, so a query after the file name does not hide the suffix; the whole
    // address is tried as well.
    return InstallFiles::isInstallFile(QUrl(url).path()) || InstallFiles::isInstallFile(url);
}

bool isWebAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

ApkHop apkHop(const QUrl &next)
{
    if (!isWebAddress(next))
        return ApkHop::Refuse;
    return isApkAddress(next.toString()) ? ApkHop::Apk : ApkHop::Follow;
}
