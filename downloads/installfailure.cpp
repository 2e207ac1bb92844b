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
    {"NO SPACE LEFT ON DEVICE", "手机存储空间不足，请清理空间后重试。"},
    // The installer's own words when the phone gave none.
    {"CONNECTION TO THE PHONE LOST", "与手机的连接中断了，请检查USB数据线后点开始重试。"},
    {"CANNOT READ THE INSTALL FILE", "读取安装包文件失败，请重新下载或选择文件。"},
    {"EXPANSION FILE NOT PLACED", "游戏数据包没能放到手机存储上，请检查手机存储后重试。"},
    {"PUSH FAILED", "传送文件到手机失败，请检查手机存储后重试。"},
    {"INSTALL_FAILED_VERSION_DOWNGRADE", "手机上已装有该应用的更新版本，不能装回旧版本。"},
    {"INSTALL_FAILED_UPDATE_INCOMPATIBLE", "安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。"},
    {"INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", "安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。"},
    {"INSTALL_FAILED_SHARED_USER_INCOMPATIBLE", "安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。"},
    {"INSTALL_FAILED_MISSING_SPLIT", "安装包不完整：缺少这台手机需要的分包，请重新下载完整的安装包。"},
    {"INCONSISTENT VERSION CODE", "安装包各部分的版本不一致，请重新下载完整的安装包。"},
    {"INCONSISTENT PACKAGE NAME", "安装包各部分不属于同一个应用，请重新下载完整的安装包。"},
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
    // The worker's own reasons (no phone information, a file that is no
    // install package) are already sentences for the user; the phone speaks English.
    for (const QChar c : phoneText) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return phoneText.trimmed();
    }
    const QString upper = phoneText.toUpper();
    for (const Rule &rule : rules) {
        if (upper.contains(QLatin1String(rule.marker)))
            return QString::fromUtf8(rule.reason);
    }
    qWarning().noquote() << "install failed for an unknown reason:" << phoneText.trimmed();
    return QStringLiteral("原因未知。");
}
