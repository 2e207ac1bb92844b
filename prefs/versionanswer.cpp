/*
 * Parses the market's JSON version answer, chooses what to download from it and judges whether a
 * downloaded installer may run. parseVersionAnswer fills a VersionAnswer. updatePlan turns its
 * text addresses into checked http(s) URLs for either an installer or a Debian package.
 * installerVerdict weighs download success, checksum, signature and an all-HTTPS road into one
 * outcome, and installerVerdictMessage words that outcome for the user.
 */
#include "prefs/versionanswer.h"

#include "app/json.h"

#include <QVariant>

namespace {

QUrl webUrl(const QString &text)
{
    const QUrl url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

// A stated signature address must itself pass webUrl. Without one, ".sig" is appended to the
// file's path, so /a.exe becomes /a.exe.sig on the same host with the same query.
QUrl signatureOf(const QUrl &file, const QString &stated)
{
    if (!stated.isEmpty())
        return webUrl(stated);
    QUrl sig = file;
    sig.setPath(file.path() + QStringLiteral(".sig"));
    return sig;
}

} // namespace

VersionAnswer parseVersionAnswer(const QByteArray &body)
{
    VersionAnswer answer;
    bool ok = false;
    const QVariant tree = Json::parse(QString::fromUtf8(body), ok);
    // A body that is not valid JSON, or whose top level is not an object, returns parsed = false
    // with every field empty.
    if (!ok || tree.typeId() != QMetaType::QVariantMap)
        return answer;
    answer.parsed = true;
    const QVariantMap map = tree.toMap();
    // A negative or fractional code is no newer build.
    bool isNumber = false;
    const qlonglong code = map.value(QStringLiteral("version_code")).toLongLong(&isNumber);
    // 1010 stays 1010, while -3 or a missing key gives 0, which isNewer never counts as newer.
    answer.versionCode = isNumber && code > 0 ? quint64(code) : 0;
    answer.downloadUrl = map.value(QStringLiteral("download_url")).toString();
    answer.description = map.value(QStringLiteral("description")).toString();
    // Trimmed and lower-cased, so stray spaces or capitals in the answer do not cause a false
    // mismatch.
    answer.sha256 = map.value(QStringLiteral("sha256")).toString().trimmed().toLower();
    answer.signatureUrl = map.value(QStringLiteral("signature_url")).toString();
    answer.debUrl = map.value(QStringLiteral("deb_url")).toString();
    answer.debSignatureUrl = map.value(QStringLiteral("deb_signature_url")).toString();
    answer.pageUrl = map.value(QStringLiteral("page_url")).toString();
    return answer;
}

UpdatePlan updatePlan(const VersionAnswer &answer, bool debianPackaged)
{
    UpdatePlan plan;
    const QUrl installer = webUrl(answer.downloadUrl);
    const QUrl deb = webUrl(answer.debUrl);
    plan.pageUrl = webUrl(answer.pageUrl);
    // Without a page address, the installer link, or failing that the package link, serves as the
    // page; it can still end up empty.
    if (plan.pageUrl.isEmpty())
        plan.pageUrl = installer.isEmpty() ? deb : installer;
    if (debianPackaged) {
        // An installer of its own would fight the package manager over the files.
        if (!deb.isEmpty()) {
            plan.kind = UpdatePlan::DebianPackage;
            plan.url = deb;
            plan.signatureUrl = signatureOf(deb, answer.debSignatureUrl);
        }
        // A packaged install never falls back to the installer: with no usable package URL the
        // plan stays ByHand.
        return plan;
    }
    if (!installer.isEmpty()) {
        plan.kind = UpdatePlan::Installer;
        plan.url = installer;
        plan.signatureUrl = signatureOf(installer, answer.signatureUrl);
    }
    return plan;
}

QStringList debInstallCommand(const QString &debPath)
{
    // apt-get takes a file only when it reads as a path, never as a package name.
    QString path = debPath;
    // "update.deb" becomes "./update.deb", while "/tmp/x.deb" is kept as it is.
    if (!path.contains(QLatin1Char('/')))
        path.prepend(QStringLiteral("./"));
    return {QStringLiteral("pkexec"), QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"), path};
}

bool allHttps(const QList<QUrl> &hops)
{
    // An empty list means no road is known, so it cannot count as all HTTPS.
    if (hops.isEmpty())
        return false;
    for (const QUrl &hop : hops) {
        if (hop.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

InstallerVerdict installerVerdict(const InstallerEvidence &evidence)
{
    if (!evidence.downloadOk)
        return InstallerVerdict::DownloadFailed;
    // A stated checksum can only say that the file is damaged; it cannot vouch
    // for a file when it came over the same unprotected road.
    if (!evidence.expectedSha256.isEmpty()
        && evidence.expectedSha256.compare(evidence.actualSha256, Qt::CaseInsensitive) != 0)
        return InstallerVerdict::ChecksumMismatch;
    // The checksum is tested first, so a damaged file is reported as damaged even if it is signed.
    // A Bad signature is refused even when every hop was HTTPS, and only an Absent one falls back
    // to the road.
    if (evidence.signature == SignatureCheck::Bad)
        return InstallerVerdict::Unverified;
    if (evidence.signature == SignatureCheck::Good)
        return InstallerVerdict::Start;
    return allHttps(evidence.hops) ? InstallerVerdict::Start : InstallerVerdict::Unverified;
}

QString installerVerdictMessage(InstallerVerdict verdict, quint64 versionCode)
{
    switch (verdict) {
    case InstallerVerdict::DownloadFailed:
        return QStringLiteral("更新程序下载失败，请检查网络后重试");
    case InstallerVerdict::ChecksumMismatch:
        return QStringLiteral("更新程序校验失败，已删除下载的文件，请稍后重试");
    case InstallerVerdict::Unverified:
        return QStringLiteral("已有新版本 %1，但无法确认更新程序来自官方（没有有效的签名，连接也未全程加密），"
                              "为安全起见没有运行它。\n请在浏览器中打开下载页面，手动下载安装新版本。")
            .arg(versionCode);
    case InstallerVerdict::Start:
        break;
    }
    // Start has no message, so an empty string comes back.
    return QString();
}
