/*
 * Builds a udev rule that opens one USB vendor's devices to the desktop user, plus the commands
 * that write it and make udev apply it. Each builder normalizes the vendor id first and gives
 * empty text when it is not four hex digits. UdevRuleInstaller runs the write through a privilege
 * program, limits it with a timer and reports one finished signal.
 */
#include "platform/udevrule.h"

#include "platform/childprocess.h"

#include <QDebug>
#include <QRegularExpression>

namespace UdevRule {

QString normalVendorId(const QString &vendorId)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{4}$"));
    // Surrounding space and case are ignored: " 18D1 " gives 18d1, while 0x18d1 or 18d gives empty
    // text.
    const QString id = vendorId.trimmed().toLower();
    return hex.match(id).hasMatch() ? id : QString();
}

QString ruleText(const QString &vendorId)
{
    const QString id = normalVendorId(vendorId);
    if (id.isEmpty())
        return QString();
    // "uaccess" hands the device to whoever sits at the desktop; the mode
    // keeps it closed to everyone else.
    return QStringLiteral("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%1\", MODE=\"0660\", TAG+=\"uaccess\"").arg(id);
}

QString ruleFile(const QString &vendorId)
{
    const QString id = normalVendorId(vendorId);
    return id.isEmpty() ? QString() : QStringLiteral("/etc/udev/rules.d/51-lumbra-android-%1.rules").arg(id);
}

// Reloads the rules and re-triggers that vendor's USB devices, so a phone that is already plugged
// in gets the new permission.
static QString reloadCommand(const QString &id)
{
    return QStringLiteral("udevadm control --reload-rules && udevadm trigger --subsystem-match=usb "
                          "--attr-match=idVendor=%1")
        .arg(id);
}

QString manualCommands(const QString &vendorId)
{
    const QString id = normalVendorId(vendorId);
    if (id.isEmpty())
        return QString();
    // The added sudo runs the second udevadm as root too, giving "sudo udevadm control
    // --reload-rules && sudo udevadm trigger ...", and adb kill-server then restarts the adb
    // server.
    return QStringLiteral("echo '%1' | sudo tee %2\nsudo %3\nadb kill-server")
        .arg(ruleText(id), ruleFile(id), reloadCommand(id).replace(QStringLiteral("&& "), QStringLiteral("&& sudo ")));
}

QString privilegeProgram()
{
    const QString program = qEnvironmentVariable("LUMBRA_PKEXEC");
    return program.isEmpty() ? QStringLiteral("pkexec") : program;
}

QStringList privilegedArguments(const QString &vendorId)
{
    const QString id = normalVendorId(vendorId);
    if (id.isEmpty())
        return {};
    // Only the checked four hex digits reach the script, and the rule holds no
    // single quote, so the quoting below cannot be broken out of.
    const QString script = QStringLiteral("printf '%s\\n' '%1' > %2 && %3")
                               .arg(ruleText(id), ruleFile(id), reloadCommand(id));
    // The privilege program runs /bin/sh -c with the script; printf writes the rule followed by a
    // newline.
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
}

} // namespace UdevRule

UdevRuleInstaller::UdevRuleInstaller(QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    ChildProcess::inheritStandardChannelsOnly(m_process);
    m_limit.setSingleShot(true);
    m_limit.setInterval(timeoutMs);
    // Killing the run ends it with a crash exit, which the finished handler reports as a failure.
    connect(&m_limit, &QTimer::timeout, this, [this] {
        qWarning() << "udev rule: no answer from the privilege prompt, given up";
        m_process.kill();
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A program that fails to start emits no finished signal, so the failure is reported here.
        if (error == QProcess::FailedToStart)
            done(false, QStringLiteral("无法启动系统授权程序（%1）。请按下面的命令手动设置。")
                            .arg(UdevRule::privilegeProgram()));
    });
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        const QString output = QString::fromUtf8(m_process.readAll().left(4096)).trimmed();
        qDebug().noquote() << QStringLiteral("udev rule: exit %1 %2").arg(code).arg(output);
        // 126 and 127 are the codes pkexec gives when authorization is not obtained; any other
        // nonzero code or a crash means the write or the reload failed.
        if (status == QProcess::NormalExit && code == 0)
            done(true, QString());
        else if (code == 126 || code == 127)
            done(false, QStringLiteral("没有得到系统授权，权限没有设置。"));
        else
            done(false, QStringLiteral("设置权限失败。请按下面的命令手动设置。"));
    });
}

bool UdevRuleInstaller::start(const QString &vendorId)
{
    if (isRunning())
        return false;
    const QStringList arguments = UdevRule::privilegedArguments(vendorId);
    if (arguments.isEmpty()) {
        qWarning() << "udev rule: not a vendor id:" << vendorId;
        return false;
    }
    qDebug().noquote() << "udev rule: writing" << UdevRule::ruleFile(vendorId);
    m_process.start(UdevRule::privilegeProgram(), arguments);
    // The limit starts with the run, giving the user five minutes to answer the prompt.
    m_limit.start();
    return true;
}

void UdevRuleInstaller::done(bool ok, const QString &message)
{
    // Stopping the limit keeps a late timeout from killing a later run.
    m_limit.stop();
    emit finished(ok, message);
}
