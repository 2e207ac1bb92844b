/*
 * Shows the current PhoneAccessProblem in a framed panel with a title, an explanation and,
 * depending on the kind, either a button asking for USB-debugging help or a button plus hand-run
 * commands for installing a udev rule. setProblem is the entry point: it fills the labels, picks
 * which controls are visible, and hides the whole frame for None. The rule button hands
 * m_problem.vendorId to the UdevRuleInstaller. Its finished signal comes back to ruleInstalled,
 * which writes the outcome to the status label and, on success, stops the adb server on a worker
 * thread. The status label is shared by both steps and survives repeated identical problems.
 */
#include "device/phoneaccesshelp.h"

#include "device/adbservercontrol.h"
#include "platform/udevrule.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

PhoneAccessHelp::PhoneAccessHelp(QWidget *parent)
    : QFrame(parent)
{
    // The object name lets the style sheet below target only this frame; WA_StyledBackground is
    // needed for a QFrame subclass to paint the background a style sheet gives it.
    setObjectName(QStringLiteral("accessHelpWidget"));
    setAttribute(Qt::WA_StyledBackground);
    // Labels are made transparent so they do not paint over the frame's background.
    setStyleSheet(QStringLiteral("#accessHelpWidget{background:#FFF8E5;border:1px solid #F0C36D;border-radius:6px;}"
                                 "QLabel{background:transparent;}"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("labelAccessTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-weight:bold;font-size:14px;color:#C77C02;"));
    layout->addWidget(m_title);
    // The phone's name comes from the phone itself: plain text only.
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("labelAccessText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);

    m_manualCaption = new QLabel(QStringLiteral("手动设置（在终端中执行）："), this);
    m_manualCaption->setObjectName(QStringLiteral("labelAccessManual"));
    layout->addWidget(m_manualCaption);
    m_manual = new QPlainTextEdit(this);
    m_manual->setObjectName(QStringLiteral("accessManualCommands"));
    m_manual->setReadOnly(true);
    m_manual->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_manual->setFixedHeight(72);
    layout->addWidget(m_manual);

    auto *row = new QHBoxLayout;
    m_usbHelpButton = new QPushButton(QStringLiteral("如何打开USB调试模式"), this);
    m_usbHelpButton->setObjectName(QStringLiteral("accessUsbHelpButton"));
    m_usbHelpButton->setCursor(Qt::PointingHandCursor);
    m_ruleButton = new QPushButton(QStringLiteral("设置访问权限"), this);
    m_ruleButton->setObjectName(QStringLiteral("accessRuleButton"));
    m_ruleButton->setCursor(Qt::PointingHandCursor);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("labelAccessStatus"));
    // On failure the status carries the installer's own message; plain text keeps it from being
    // read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    row->addWidget(m_usbHelpButton);
    row->addWidget(m_ruleButton);
    // Stretch factor 1 gives the status label the rest of the row, so a long message wraps instead
    // of pushing the buttons aside.
    row->addWidget(m_status, 1);
    layout->addLayout(row);

    // Owned by this frame; its finished signal is the only way the outcome of installRule comes
    // back.
    m_installer = new UdevRuleInstaller(this);
    connect(m_installer, &UdevRuleInstaller::finished, this, &PhoneAccessHelp::ruleInstalled);
    connect(m_ruleButton, &QPushButton::clicked, this, &PhoneAccessHelp::installRule);
    connect(m_usbHelpButton, &QPushButton::clicked, this, &PhoneAccessHelp::usbDebuggingHelpRequested);
    // Starts in the None state, so the frame stays hidden until the first real problem arrives.
    clear();
}

QString PhoneAccessHelp::titleText() const { return m_title->text(); }
QString PhoneAccessHelp::helpText() const { return m_text->text(); }
// isVisibleTo is checked only relative to this frame, so the text is reported even while the frame
// or a parent is hidden; the editor itself is hidden unless a rule is possible.
QString PhoneAccessHelp::manualText() const { return m_manual->isVisibleTo(this) ? m_manual->toPlainText() : QString(); }
QString PhoneAccessHelp::statusText() const { return m_status->text(); }

void PhoneAccessHelp::clear() { setProblem(PhoneAccessProblem()); }

void PhoneAccessHelp::setProblem(const PhoneAccessProblem &problem)
{
    // Compared before m_problem is overwritten. operator== ignores phoneOnBus, so a problem that
    // differs only there counts as the same and keeps the status text.
    const bool same = problem == m_problem;
    m_problem = problem;
    // None hides the frame and drops any status, including an installer message; the labels keep
    // their old text while hidden.
    if (problem.kind == PhoneAccessProblem::None) {
        hide();
        m_status->clear();
        return;
    }
    m_title->setText(problem.title());
    m_text->setText(problem.text());
    const bool permissions = problem.kind == PhoneAccessProblem::NoPermissions;
    // The rule is offered only for NoPermissions and only when UdevRule has text for this vendor;
    // whenever ruleText is empty, neither the button nor the manual commands appear.
    const bool rulePossible = permissions && !UdevRule::ruleText(problem.vendorId).isEmpty();
    m_usbHelpButton->setVisible(problem.kind == PhoneAccessProblem::UsbDebuggingOff);
    m_ruleButton->setVisible(rulePossible);
    // Kept disabled while an install is under way, even when a rescan calls setProblem again, so
    // the rule cannot be started twice.
    m_ruleButton->setEnabled(!m_installer->isRunning());
    m_manualCaption->setVisible(rulePossible);
    m_manual->setVisible(rulePossible);
    // The manual block is the rule itself as a comment line, followed by the commands; both are
    // built for the same vendor.
    if (rulePossible)
        m_manual->setPlainText(QStringLiteral("# %1\n%2").arg(UdevRule::ruleText(problem.vendorId),
                                                            UdevRule::manualCommands(problem.vendorId)));
    // A new problem clears the old status, but not while the installer runs: the waiting text
    // stays until ruleInstalled replaces it.
    if (!same && !m_installer->isRunning())
        m_status->clear();
    show();
}

void PhoneAccessHelp::installRule()
{
    // When start returns false nothing changes here: the button stays enabled and no waiting text
    // is shown.
    if (!m_installer->start(m_problem.vendorId))
        return;
    m_ruleButton->setEnabled(false);
    m_status->setText(QStringLiteral("正在等待系统授权..."));
}

void PhoneAccessHelp::ruleInstalled(bool ok, const QString &message)
{
    // Re-enabled on either outcome so the user can try again; setProblem decides separately
    // whether the button is visible.
    m_ruleButton->setEnabled(true);
    if (!ok) {
        m_status->setText(message);
        return;
    }
    m_status->setText(QStringLiteral("权限已设置，正在重新连接手机..."));
    // The server opened the phone without access; a new one sees the new
    // rule. Stopping it may take seconds: not on the GUI thread. The tracking
    // starts a fresh server by itself.
    QThread *restart = QThread::create([] { AdbServerControl::stop(); });
    // deleteLater on finished frees the QThread once stop() has returned; the panel neither waits
    // for it nor keeps a pointer to it.
    connect(restart, &QThread::finished, restart, &QObject::deleteLater);
    restart->start();
}
