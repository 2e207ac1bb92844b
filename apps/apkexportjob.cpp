#include "apps/apkexportjob.h"

#include "app/paths.h"
#include "apps/appinfogenprocess.h"
#include "apps/appmanagerrules.h"
#include "apps/threaduninstall.h"
#include "device/busybox.h"
#include "device/phone.h"
#include "device/toolrunner.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>

namespace {
constexpr int queryLimitMs = 20000;
} // namespace

ApkExportJob::ApkExportJob(const PhoneHandle &phone, const QString &packageName, const QString &versionName,
                           const QString &folder, QObject *parent)
    : QThread(parent)
    , m_phone(phone)
    , m_package(packageName)
    , m_version(versionName)
    , m_folder(folder)
{
}

ApkExportJob::~ApkExportJob()
{
    cancel();
    wait();
}

void ApkExportJob::cancel() { m_cancelled = true; }

bool ApkExportJob::stopped() const { return m_cancelled || !Phone::instance().isAttached(m_phone.serial); }

QString ApkExportJob::freeTarget() const
{
    const QString name = AppManagerRules::exportFileName(m_package, m_version);
    const QDir dir(m_folder);
    QString path = dir.filePath(name);
    // Neither the file nor its part file may be there: both belong to the user.
    const auto taken = [](const QString &candidate) {
        return QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QStringLiteral(".part"));
    };
    for (int n = 2; taken(path) && n < 1000; ++n)
        path = dir.filePath(QStringLiteral("%1 (%2).apk").arg(name.chopped(4)).arg(n));
    return path;
}

void ApkExportJob::run()
{
    auto fail = [this](const QString &message) {
        qWarning().noquote() << "export apk:" << m_package << message;
        emit exported(false, message, QString());
    };
    if (!ThreadUninstall::isPackageName(m_package))
        return fail(QStringLiteral("应用包名无效，无法导出。"));
    if (!QFileInfo(m_folder).isDir() || !QFileInfo(m_folder).isWritable())
        return fail(QStringLiteral("无法写入所选文件夹，请换一个文件夹再试。"));
    if (stopped())
        return fail(QStringLiteral("手机未连接，请连接手机后再试。"));
    emit progress(-1);

    const QString pmOutput = ToolRunner::collect(
        adbCommand(m_phone, {QStringLiteral("shell"), QStringLiteral("pm path ") + shellQuote(m_package)}), queryLimitMs);
    qDebug().noquote() << "export apk: pm path" << m_package << "-" << pmOutput.trimmed();
    const QString phonePath = AppManagerRules::apkPathFromPmPath(pmOutput);
    if (phonePath.isEmpty())
        return fail(QStringLiteral("手机没有给出这个应用的安装包位置，无法导出。"));
    if (stopped())
        return fail(QStringLiteral("导出已取消。"));

    const qint64 total = AppManagerRules::sizeFromLsLine(ToolRunner::collect(
        adbCommand(m_phone, {QStringLiteral("shell"), QStringLiteral("ls -l ") + shellQuote(phonePath)}), queryLimitMs));
    // The copy is bounded by the size the phone lists, as the scanner's pulls are.
    QString refusal;
    if (!AppInfoGenProcess::pullAllowed(total > 0 ? QString::number(total) : QString(),
                                        QStorageInfo(m_folder).bytesAvailable(), &refusal)) {
        qWarning().noquote() << "export apk: not pulled:" << refusal;
        return fail(total > 0 ? QStringLiteral("所选文件夹所在的磁盘空间不足，或安装包过大，无法导出。请换一个文件夹再试。")
                              : QStringLiteral("手机没有给出这个安装包的大小，无法导出。"));
    }

    const QString target = freeTarget();
    const QString partial = target + QStringLiteral(".part");
    {
        // Made here, exclusively: a file of that name that appeared since is
        // the user's and stays as it is.
        QFile part(partial);
        if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(QStringLiteral("无法在所选文件夹中创建文件 %1，请换一个文件夹再试。")
                            .arg(QDir::toNativeSeparators(partial)));
    }
    QProcess pull;
    pull.setProcessChannelMode(QProcess::MergedChannels);
    const ToolCommand command = adbCommand(m_phone, {QStringLiteral("pull"), phonePath, QDir::toNativeSeparators(partial)});
    qDebug().noquote() << "export apk:" << command.text();
    pull.start(command.program, command.arguments);
    if (!pull.waitForStarted(10000))
        return fail(QStringLiteral("无法启动 adb，导出失败。"));
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    int shown = -2;
    bool gaveUp = false;
    bool oversized = false;
    while (!pull.waitForFinished(100)) {
        output += pull.readAll().left(64 * 1024 - output.size());
        const qint64 written = QFileInfo(partial).size();
        if (written > total) {
            oversized = true;
            pull.kill();
            pull.waitForFinished(5000);
            break;
        }
        if (stopped() || clock.elapsed() > m_pullLimitMs) {
            gaveUp = true;
            pull.kill();
            pull.waitForFinished(5000);
            break;
        }
        const int percent = total > 0 ? int(qMin<qint64>(99, QFileInfo(partial).size() * 100 / total)) : -1;
        if (percent != shown) {
            shown = percent;
            emit progress(percent);
        }
    }
    output += pull.readAll().left(64 * 1024 - output.size());
    const QString text = QString::fromUtf8(output).trimmed();
    qDebug().noquote() << "export apk: pull -" << text;
    if (oversized || QFileInfo(partial).size() > total) {
        QFile::remove(partial);
        qWarning().noquote() << "export apk: the phone sent more than the" << total << "bytes it listed";
        return fail(QStringLiteral("手机发送的安装包比它列出的大小（%1 字节）更大，导出已停止。").arg(total));
    }
    if (gaveUp) {
        QFile::remove(partial);
        return fail(m_cancelled ? QStringLiteral("导出已取消。")
                                : !Phone::instance().isAttached(m_phone.serial) ? QStringLiteral("手机已断开，导出没有完成。")
                                                                   : QStringLiteral("导出超时，请稍后再试。"));
    }
    const qint64 got = QFileInfo(partial).size();
    if (pull.exitStatus() != QProcess::NormalExit || pull.exitCode() != 0 || !QFileInfo::exists(partial)
        || got != total) {
        QFile::remove(partial);
        QString reason = text.left(300);
        if (reason.isEmpty())
            reason = QStringLiteral("复制的文件不完整");
        return fail(QStringLiteral("从手机复制安装包失败：%1").arg(reason));
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return fail(QStringLiteral("无法保存文件 %1，请检查文件夹的权限和剩余空间。").arg(QDir::toNativeSeparators(target)));
    }
    emit progress(100);
    emit exported(true, QStringLiteral("安装包已导出到 %1").arg(QDir::toNativeSeparators(target)), target);
}
