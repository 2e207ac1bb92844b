#pragma once
// The link forms market pages use to talk to the program, and where a clicked
// address may go. Pure functions: the bridge and the tests share them.
#include <QString>
#include <QUrl>

struct InstallLink
{
    QString name;
    QString iconUrl;
    QString apkUrl;
};

// An href that asks for a game to be installed ("rozurir://type=apk...").
bool isInstallLink(const QString &href);
// An href that asks for an address to be shown in the system browser.
bool isOutsideLink(const QString &href);
// Splits an install link at "&" into its "name", "icon" and "url" values,
// taken as they stand (no percent-decoding); other parts are ignored.
InstallLink parseInstallLink(const QString &href);
// Everything after the first "url=" of an outside link, to its end (the
// address keeps a query of its own); empty when there is none.
QString outsideLinkTarget(const QString &href);
// Only web addresses go to the system browser: a page must not make the
// program start whatever handles file:, mailto: or a custom scheme.
bool mayOpenInBrowser(const QUrl &url);
// A link of a market page made absolute against the market's base URL; an
// absolute http or https address stays as it is.
QUrl marketLinkTarget(const QString &href, const QString &baseUrl);
// True when an address names an APK file or a split set (".xapk", ".apks",
// ".apkm"; the suffix in any letter case).
bool isApkAddress(const QString &url);
// Only web addresses are ever fetched for a download: http or https with a
// host. A page or a redirect must not make the program read file: or data:.
bool isWebAddress(const QUrl &url);
// What a redirect of an install link leads to. Decided on every hop, the
// scheme before the name: a file: address that ends in ".apk" is no APK to fetch.
enum class ApkHop { Apk, Follow, Refuse };
ApkHop apkHop(const QUrl &next);
