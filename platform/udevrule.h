#pragma once
// Gives the desktop user access to a phone's USB device with a udev rule,
// written through the system's privilege prompt.
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace UdevRule {
// Four lower-case hexadecimal digits, or an empty text for anything else.
QString normalVendorId(const QString &vendorId);
// The rule line for the vendor ("SUBSYSTEM==\"usb\", ATTR{idVendor}==...").
QString ruleText(const QString &vendorId);
// Where the rule is written.
QString ruleFile(const QString &vendorId);
// The commands a user may type instead, one per line.
QString manualCommands(const QString &vendorId);
// The privileged run: program and arguments (empty program for a bad id).
QString privilegeProgram();
QStringList privilegedArguments(const QString &vendorId);
} // namespace UdevRule

// Runs the privileged write without blocking; finished() reports once.
class UdevRuleInstaller : public QObject
{
    Q_OBJECT
public:
    explicit UdevRuleInstaller(QObject *parent = nullptr);
    // False (and no finished()) when the vendor id is not one or a run is under way.
    bool start(const QString &vendorId);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // The prompt waits for the user; past this the run is given up.
    static constexpr int timeoutMs = 5 * 60 * 1000;

signals:
    // message is for the user when !ok.
    void finished(bool ok, QString message);

private:
    void done(bool ok, const QString &message);

    QProcess m_process;
    QTimer m_limit;
};
