/*
 * Copies an installed app's APK from the phone into a folder the user chose, on the job's own
 * thread. run() checks the package name and folder and asks pm path where the APK lies. It then
 * pulls the single file, or hands several paths to exportSet(), which pulls each part into a
 * temporary folder and packs them, stored, into one .apks ZIP. Each copy is bounded by the size ls
 * -l lists, goes first to a .part file and is renamed to a free name only when whole. stopped() is
 * polled for cancellation or the phone going away, and exported() is emitted exactly once per run.
 */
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
#include <QTemporaryDir>
#include <memory>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace {
// Time allowed for each short shell query, pm path and ls -l.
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

// Polled during pulls: true after cancel() or when the phone with this serial is no longer
// attached.
bool ApkExportJob::stopped() const { return m_cancelled || !Phone::instance().isAttached(m_phone.serial); }

// Made here, exclusively: a file of that name that appeared since is the
// user's and stays as it is.
bool ApkExportJob::createPartial(const QString &partial)
{
    QFile part(partial);
    return part.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

QString ApkExportJob::freeTarget(const QString &suffix) const
{
    const QString name = AppManagerRules::exportFileName(m_package, m_version, suffix);
    const QDir dir(m_folder);
    QString path = dir.filePath(name);
    // Neither the file nor its part file may be there: both belong to the user.
    const auto taken = [](const QString &candidate) {
        return QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QStringLiteral(".part"));
    };
    // Example: if the name is x.apk and it is taken, x (2).apk and then x (3).apk are tried. The
    // search stops at 999 and returns the last name tried either way.
    for (int n = 2; taken(path) && n < 1000; ++n)
        path = dir.filePath(QStringLiteral("%1 (%2)%3").arg(name.chopped(suffix.size())).arg(n).arg(suffix));
    return path;
}

bool ApkExportJob::pullFile(const QString &phonePath, const QString &local, qint64 size, qint64 doneBefore,
                            qint64 grandTotal, QString *message)
{
    QProcess pull;
    pull.setProcessChannelMode(QProcess::MergedChannels);
    const ToolCommand command = adbCommand(m_phone, {QStringLiteral("pull"), phonePath, QDir::toNativeSeparators(local)});
    qDebug().noquote() << "export apk:" << command.text();
    pull.start(command.program, command.arguments);
    if (!pull.waitForStarted(10000)) {
        *message = QStringLiteral("无法启动 adb，导出失败。");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    // -2 is a value percent never takes, so the first pass always emits, even the -1 of an unknown
    // total.
    int shown = -2;
    bool gaveUp = false;
    bool oversized = false;
    while (!pull.waitForFinished(100)) {
        // Output is capped at 64 KiB across all reads.
        output += pull.readAll().left(64 * 1024 - output.size());
        const qint64 written = QFileInfo(local).size();
        // A file growing past the listed size means the phone is sending more than it listed, so
        // the pull is killed at once.
        if (written > size) {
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
        // Progress runs over every file of the export. Example: 30 MB done before, 20 MB written
        // and 100 MB in all give 50. The value is capped at 99 so 100 comes only after the rename,
        // and it is -1 when no total is known.
        const int percent = grandTotal > 0 ? int(qMin<qint64>(99, (doneBefore + written) * 100 / grandTotal)) : -1;
        if (percent != shown) {
            shown = percent;
            emit progress(percent);
        }
    }
    output += pull.readAll().left(64 * 1024 - output.size());
    const QString text = QString::fromUtf8(output).trimmed();
    qDebug().noquote() << "export apk: pull -" << text;
    // Checked again after the end, since the last bytes may have come after the final poll.
    if (oversized || QFileInfo(local).size() > size) {
        QFile::remove(local);
        qWarning().noquote() << "export apk: the phone sent more than the" << size << "bytes it listed";
        *message = QStringLiteral("手机发送的安装包比它列出的大小（%1 字节）更大，导出已停止。").arg(size);
        return false;
    }
    if (gaveUp) {
        QFile::remove(local);
        *message = m_cancelled ? QStringLiteral("导出已取消。")
                   : !Phone::instance().isAttached(m_phone.serial) ? QStringLiteral("手机已断开，导出没有完成。")
                                                      : QStringLiteral("导出超时，请稍后再试。");
        return false;
    }
    const qint64 got = QFileInfo(local).size();
    // Success needs a normal exit with code 0 and a file of exactly the listed size; adb's own
    // text, cut to 300 characters, explains any other outcome.
    if (pull.exitStatus() != QProcess::NormalExit || pull.exitCode() != 0 || !QFileInfo::exists(local) || got != size) {
        QFile::remove(local);
        QString reason = text.left(300);
        if (reason.isEmpty())
            reason = QStringLiteral("复制的文件不完整");
        *message = QStringLiteral("从手机复制安装包失败：%1").arg(reason);
        return false;
    }
    return true;
}

qint64 ApkExportJob::listedSize(const QString &phonePath) const
{
    // The path is shell-quoted because it passes through the phone's shell.
    return AppManagerRules::sizeFromLsLine(ToolRunner::collect(
        adbCommand(m_phone, {QStringLiteral("shell"), QStringLiteral("ls -l ") + shellQuote(phonePath)}), queryLimitMs));
}

void ApkExportJob::run()
{
    auto fail = [this](const QString &message) {
        qWarning().noquote() << "export apk:" << m_package << message;
        emit exported(false, message, QString());
    };
    // The package name is checked before it goes into a shell command.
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
    const QStringList phonePaths = AppManagerRules::apkPathsFromPmPath(pmOutput);
    if (phonePaths.isEmpty())
        return fail(QStringLiteral("手机没有给出这个应用的安装包位置，无法导出。"));
    if (stopped())
        return fail(QStringLiteral("导出已取消。"));
    // Several paths are the parts of a split app, which are exported together.
    if (phonePaths.size() > 1)
        return exportSet(phonePaths);
    const QString phonePath = phonePaths.first();

    const qint64 total = listedSize(phonePath);
    // The copy is bounded by the size the phone lists, as the scanner's pulls are.
    QString refusal;
    // pullAllowed gets the listed size as text, empty when ls gave none. Its reason is only
    // logged; the user reads a message from this code.
    if (!AppInfoGenProcess::pullAllowed(total > 0 ? QString::number(total) : QString(),
                                        QStorageInfo(m_folder).bytesAvailable(), &refusal)) {
        qWarning().noquote() << "export apk: not pulled:" << refusal;
        return fail(total > 0 ? QStringLiteral("所选文件夹所在的磁盘空间不足，或安装包过大，无法导出。请换一个文件夹再试。")
                              : QStringLiteral("手机没有给出这个安装包的大小，无法导出。"));
    }

    const QString target = freeTarget(QStringLiteral(".apk"));
    const QString partial = target + QStringLiteral(".part");
    if (!createPartial(partial))
        return fail(QStringLiteral("无法在所选文件夹中创建文件 %1，请换一个文件夹再试。")
                        .arg(QDir::toNativeSeparators(partial)));
    QString message;
    if (!pullFile(phonePath, partial, total, 0, total, &message))
        return fail(message);
    // QFile::rename does not overwrite, so a target that appeared meanwhile makes this fail, and
    // the part file is removed.
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return fail(QStringLiteral("无法保存文件 %1，请检查文件夹的权限和剩余空间。").arg(QDir::toNativeSeparators(target)));
    }
    emit progress(100);
    emit exported(true, QStringLiteral("安装包已导出到 %1").arg(QDir::toNativeSeparators(target)), target);
}

void ApkExportJob::exportSet(const QStringList &phonePaths)
{
    // The parts' folder is gone before the result is told: the user sees
    // only the export in the folder.
    std::unique_ptr<QTemporaryDir> work;
    auto fail = [this, &work](const QString &message) {
        work.reset();
        qWarning().noquote() << "export apk:" << m_package << message;
        emit exported(false, message, QString());
    };
    QList<qint64> sizes;
    qint64 total = 0;
    QStringList entries;
    // Every part must list a positive size and map to its own entry name; total is their sum, used
    // for the space check and for progress.
    for (const QString &path : phonePaths) {
        const qint64 size = listedSize(path);
        const QString entry = AppManagerRules::bundleEntryName(path);
        if (size <= 0)
            return fail(QStringLiteral("手机没有给出这个安装包的大小，无法导出。"));
        if (entries.contains(entry))
            return fail(QStringLiteral("手机列出的安装包有重名的部分，无法导出。"));
        sizes << size;
        entries << entry;
        total += size;
    }
    // The base part must be among the entries, under the name bundleEntryName gives it.
    if (!entries.contains(QStringLiteral("splits/base-master.apk")))
        return fail(QStringLiteral("手机没有给出这个应用的主体安装包（base.apk），无法导出。"));
    // The parts are copied beside the archive first: room for both.
    QString refusal;
    // Parts and archive each take about total bytes, so total is taken off the free space.
    // Example: 500 MB of parts with 1.2 GB free leaves 700 MB for pullAllowed to judge.
    if (!AppInfoGenProcess::pullAllowed(QString::number(total), QStorageInfo(m_folder).bytesAvailable() - total, &refusal)) {
        qWarning().noquote() << "export apk: not pulled:" << refusal;
        return fail(QStringLiteral("所选文件夹所在的磁盘空间不足，或安装包过大，无法导出。请换一个文件夹再试。"));
    }

    // Created inside the chosen folder, on the disk whose space was checked; a QTemporaryDir
    // removes itself with its contents when destroyed.
    work = std::make_unique<QTemporaryDir>(QDir(m_folder).filePath(QStringLiteral(".lumbra-export-XXXXXX")));
    if (!work->isValid())
        return fail(QStringLiteral("无法在所选文件夹中创建临时文件，请换一个文件夹再试。"));
    qint64 done = 0;
    QStringList locals;
    for (int i = 0; i < phonePaths.size(); ++i) {
        // Parts get numbered local names, so no name from the phone becomes a path here.
        const QString local = work->filePath(QStringLiteral("%1.apk").arg(i));
        {
            QFile part(local);
            if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return fail(QStringLiteral("无法在所选文件夹中创建临时文件，请换一个文件夹再试。"));
        }
        QString message;
        // done and total let the percentage run across all parts.
        if (!pullFile(phonePaths.at(i), local, sizes.at(i), done, total, &message))
            return fail(message);
        done += sizes.at(i);
        locals << local;
    }

    const QString target = freeTarget(QStringLiteral(".apks"));
    const QString partial = target + QStringLiteral(".part");
    if (!createPartial(partial))
        return fail(QStringLiteral("无法在所选文件夹中创建文件 %1，请换一个文件夹再试。")
                        .arg(QDir::toNativeSeparators(partial)));
    QString message;
    if (!packSet(partial, entries, locals, m_cancelled, &message)) {
        QFile::remove(partial);
        return fail(message);
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return fail(QStringLiteral("无法保存文件 %1，请检查文件夹的权限和剩余空间。").arg(QDir::toNativeSeparators(target)));
    }
    work.reset();
    emit progress(100);
    emit exported(true, QStringLiteral("安装包已导出到 %1").arg(QDir::toNativeSeparators(target)), target);
}

bool ApkExportJob::packSet(const QString &archive, const QStringList &entries, const QStringList &files,
                           const std::atomic<bool> &cancel, QString *message)
{
    const QString failed = QStringLiteral("无法写入文件 %1，请检查文件夹的权限和剩余空间。").arg(QDir::toNativeSeparators(archive));
    QuaZip zip(archive);
    // Zip64 lets the archive and its entries pass 4 GiB.
    zip.setZip64Enabled(true);
    if (!zip.open(QuaZip::mdCreate)) {
        *message = failed;
        return false;
    }
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < entries.size(); ++i) {
        QFile in(files.at(i));
        if (!in.open(QIODevice::ReadOnly)) {
            *message = failed;
            return false;
        }
        QuaZipFile out(&zip);
        // APKs are compressed already: stored, so that they stream as they are.
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entries.at(i)), nullptr, 0, 0, 0)) {
            *message = failed;
            return false;
        }
        for (;;) {
            const qint64 got = in.read(buffer.data(), buffer.size());
            if (got <= 0)
                break;
            if (out.write(buffer.constData(), got) != got) {
                *message = failed;
                return false;
            }
            // Cancellation is checked after each buffer written; the caller then removes the
            // partial archive.
            if (cancel) {
                *message = QStringLiteral("导出已取消。");
                return false;
            }
        }
        out.close();
        if (out.getZipError() != ZIP_OK) {
            *message = failed;
            return false;
        }
    }
    // Closing writes the archive's central directory, so only then is the outcome known.
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        *message = failed;
        return false;
    }
    return true;
}
