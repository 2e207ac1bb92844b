#include "downloads/installfailure.h"

#include <QDebug>

namespace {
struct Rule
{
    const char *marker; // upper case
    const char *reason;
};

// First match wins: the more specific codes come before the broader ones.
const Rule rules[] = {
    {"INSTALL_FAILED_INSUFFICIENT_STORAGE", "手机存储空间不足，请清理空间后重试。"},
    {"FAILED TO COPY", "手机存储空间不足，请清理空间后重试。"},
    {"NOT ENOUGH SPACE", "手机存储空间不足，请清理空间后重试。"},
    {"INSTALL_FAILED_VERSION_DOWNGRADE", "手机上已装有该应用的更新版本，不能装回旧版本。"},
    {"INSTALL_FAILED_UPDATE_INCOMPATIBLE", "安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。"},
    {"INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", "安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。"},
    {"INSTALL_FAILED_SHARED_USER_INCOMPATIBLE", "安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。"},
    {"INSTALL_FAILED_INVALID_APK", "安装包未签名或已损坏，请重新下载。"},
    {"INSTALL_PARSE_FAILED_NO_CERTIFICATES", "安装包未签名或已损坏，请重新下载。"},
    {"INSTALL_PARSE_FAILED_", "安装包未签名或已损坏，请重新下载。"},
    // Phones that ask for a confirmation of every install over USB refuse it
    // when nobody answers on the phone, or when the user declines.
    {"INSTALL_FAILED_USER_RESTRICTED", "手机拒绝了安装：没有人在手机上确认。请解锁手机，安装时在手机弹出的提示上点“安装”或“允许”"
                                       "（有的手机要先在“开发者选项”里打开“USB安装”），然后点开始重试。"},
    {"INSTALL_FAILED_ABORTED", "安装在手机上被取消了。请解锁手机，安装时在手机弹出的提示上点“安装”或“允许”，然后点开始重试。"},
    {"INSTALL_FAILED_OLDER_SDK", "手机的安卓版本太低，不能安装这个应用。"},
    {"INSTALL_FAILED_NO_MATCHING_ABIS", "这个应用没有适合手机处理器的版本。"},
    {"INSTALL_FAILED_CPU_ABI_INCOMPATIBLE", "这个应用没有适合手机处理器的版本。"},
};
} // namespace

QString installFailureReason(const QString &phoneText)
{
    const QString upper = phoneText.toUpper();
    for (const Rule &rule : rules) {
        if (upper.contains(QLatin1String(rule.marker)))
            return QString::fromUtf8(rule.reason);
    }
    qWarning().noquote() << "install failed for an unknown reason:" << phoneText.trimmed();
    return QStringLiteral("原因未知。");
}
