#include "prefs/versionanswer.h"

#include "app/json.h"

#include <QVariant>

VersionAnswer parseVersionAnswer(const QByteArray &body)
{
    VersionAnswer answer;
    bool ok = false;
    const QVariant tree = Json::parse(QString::fromUtf8(body), ok);
    if (!ok || tree.typeId() != QMetaType::QVariantMap)
        return answer;
    answer.parsed = true;
    const QVariantMap map = tree.toMap();
    // A negative or fractional code is no newer build.
    bool isNumber = false;
    const qlonglong code = map.value(QStringLiteral("version_code")).toLongLong(&isNumber);
    answer.versionCode = isNumber && code > 0 ? quint64(code) : 0;
    answer.downloadUrl = map.value(QStringLiteral("download_url")).toString();
    answer.description = map.value(QStringLiteral("description")).toString();
    answer.sha256 = map.value(QStringLiteral("sha256")).toString().trimmed().toLower();
    return answer;
}

InstallerVerdict installerVerdict(bool downloadOk, const QString &expectedSha256, const QString &actualSha256,
                                  bool allHttps)
{
    if (!downloadOk)
        return InstallerVerdict::DownloadFailed;
    if (!expectedSha256.isEmpty())
        return expectedSha256.compare(actualSha256, Qt::CaseInsensitive) == 0 ? InstallerVerdict::Start
                                                                              : InstallerVerdict::ChecksumMismatch;
    return allHttps ? InstallerVerdict::Start : InstallerVerdict::Unverified;
}

QString installerVerdictMessage(InstallerVerdict verdict)
{
    switch (verdict) {
    case InstallerVerdict::DownloadFailed:
        return QStringLiteral("更新程序下载失败，请检查网络后重试");
    case InstallerVerdict::ChecksumMismatch:
        return QStringLiteral("更新程序校验失败，已删除下载的文件，请稍后重试");
    case InstallerVerdict::Unverified:
        return QStringLiteral("无法确认更新程序的来源，已删除下载的文件，请从官网下载新版本");
    case InstallerVerdict::Start:
        break;
    }
    return QString();
}
