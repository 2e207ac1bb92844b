/*
 * Builds the first step of the driver wizard, a frameless dialog with its own title bar that shows
 * how to switch on USB debugging, and polls every 10 ms so it can close itself once a phone is
 * usable. The outcome leaves through at most one of two signals: ok from the continue button by
 * way of step2, or cancel from the title-bar close button or the poll by way of cancelDlg.
 * m_finished makes the first of these final. showSystemHelp turns the same dialog into a help
 * sheet with the udev commands for a vendor, and systemHelp reads that text back.
 */
#include "device/phoneinstalldriver1form.h"

#include "device/phone.h"
#include "device/phoneunconnectform.h"
#include "platform/udevrule.h"
#include "widgets/dialogchrome.h"
#include "widgets/roundedframe.h"
#include "widgets/uiresources.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

PhoneInstallDriver1Form::PhoneInstallDriver1Form(QWidget *parent)
    : QDialog(parent)
{
    initUiResources();
    setObjectName(QStringLiteral("PhoneInstallDriver1Widget"));
    setWindowTitle(QStringLiteral("驱动安装向导"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/icon.ico")));
    setFixedSize(460, 470);
    setStyleSheet(dialogStyleSheet());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 14);
    layout->setSpacing(8);

    // makeDialogTitleBar fills this in through the pointer; it is wired to cancelDlg below, so
    // closing from the title bar reports cancel rather than just hiding the dialog.
    QPushButton *close = nullptr;
    layout->addWidget(makeDialogTitleBar(this, QStringLiteral("驱动安装向导"), &close));

    auto *body = new QVBoxLayout;
    body->setContentsMargins(20, 4, 20, 0);
    auto *step = new QLabel(this);
    // Kept so that showSystemHelp can hide the step picture.
    m_stepImage = step;
    step->setObjectName(QStringLiteral("labelStepInstruction"));
    step->setMinimumWidth(400);
    step->setPixmap(QPixmap(QStringLiteral(":/Resources/step1.png")));
    body->addWidget(step);

    auto *heading = new QLabel(QStringLiteral(" 打开USB调试"), this);
    heading->setObjectName(QStringLiteral("labelHeading"));
    heading->setStyleSheet(QStringLiteral("font-weight:bold;font-size:14px;"));
    body->addWidget(heading);
    auto *instruction = new QLabel(QStringLiteral("   请根据以下提示,打开手机上的[USB调试]开关"), this);
    instruction->setObjectName(QStringLiteral("labelInstruction"));
    body->addWidget(instruction);

    auto *versions = new QHBoxLayout;
    auto *versionCaption = new QLabel(QStringLiteral("系统版本是："), this);
    versionCaption->setObjectName(QStringLiteral("labelVersionCaption"));
    auto *version2 = new QLabel(QStringLiteral("1.5-3.2"), this);
    version2->setObjectName(QStringLiteral("labelVersion2"));
    version2->setStyleSheet(QStringLiteral("color: rgb(68, 157, 216)"));
    auto *version4 = new QLabel(QStringLiteral("4.0及以上"), this);
    version4->setObjectName(QStringLiteral("labelVersion4"));
    version4->setStyleSheet(QStringLiteral("color: rgb(68, 157, 216)"));
    versions->addWidget(versionCaption);
    versions->addWidget(version2);
    versions->addSpacing(12);
    versions->addWidget(version4);
    versions->addStretch();
    body->addLayout(versions);

    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("labelImage"));
    image->setPixmap(QPixmap(QStringLiteral(":/Resources/wizard1.png")));
    image->setAlignment(Qt::AlignCenter);
    body->addWidget(image, 1);

    // The help label, the command box and the help link start hidden, and only showSystemHelp
    // shows them. Plain text keeps the help shown literally.
    m_systemHelp = new QLabel(this);
    m_systemHelp->setObjectName(QStringLiteral("labelSystemHelp"));
    m_systemHelp->setTextFormat(Qt::PlainText);
    m_systemHelp->setWordWrap(true);
    m_systemHelp->hide();
    body->addWidget(m_systemHelp);
    m_rule = new QPlainTextEdit(this);
    m_rule->setObjectName(QStringLiteral("systemHelpRule"));
    m_rule->setReadOnly(true);
    // Wrapped on screen only: a copy still gives the commands line by line.
    m_rule->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_rule->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_rule->setFixedHeight(112);
    m_rule->hide();
    body->addWidget(m_rule);
    layout->addLayout(body, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addSpacing(20);
    m_helpLink = new QPushButton(QStringLiteral("如何打开USB调试模式"), this);
    m_helpLink->setObjectName(QStringLiteral("systemHelpLink"));
    m_helpLink->setCursor(Qt::PointingHandCursor);
    m_helpLink->setFlat(true);
    m_helpLink->setStyleSheet(QStringLiteral("border:none;color:#449DD8;text-decoration:underline;"));
    m_helpLink->hide();
    buttons->addWidget(m_helpLink);
    buttons->addStretch();
    QPushButton *okButton = makeDialogButton(this, QStringLiteral("继续"), QStringLiteral("okButton"), true);
    // Kept so that showSystemHelp can relabel it. The button still leads to step2 and so emits ok.
    m_okButton = okButton;
    buttons->addWidget(okButton);
    buttons->addSpacing(20);
    layout->addLayout(buttons);

    setRoundedFrame(this);
    setModal(false);
    // Frameless, so the title bar and window dragging are done by hand in makeDialogTitleBar and
    // the mouse handlers.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(okButton, &QPushButton::clicked, this, &PhoneInstallDriver1Form::step2);
    connect(close, &QPushButton::clicked, this, &PhoneInstallDriver1Form::cancelDlg);
    connect(&m_timer, &QTimer::timeout, this, &PhoneInstallDriver1Form::timeDone);
    connect(m_helpLink, &QPushButton::clicked, this, &PhoneUnconnectForm::showHelpPage);
    // Also when a phone is usable already: the first tick cancels, after the
    // caller has connected cancel() and while a modal run is under way.
    m_timer.start(10);
}

QString PhoneInstallDriver1Form::systemHelpText()
{
    return QStringLiteral("本系统不需要安装手机驱动，打开USB调试后手机助手会自动连接。\n"
                          "· 手机上出现“允许USB调试吗？”时，请点击“允许”。\n"
                          "· 如果提示没有访问手机的权限，请在“我的手机”页点击“设置访问权限”，"
                          "或在终端中执行下面的命令添加udev规则：");
}

void PhoneInstallDriver1Form::showSystemHelp(const QString &vendorId)
{
    // Set first so that systemHelp() answers even when there are no commands for this vendor.
    m_systemHelpShown = true;
    const QString commands = UdevRule::manualCommands(vendorId);
    m_systemHelp->setText(systemHelpText());
    m_systemHelp->show();
    // With no commands the box stays hidden and the dialog is made 540 high instead of 650.
    if (!commands.isEmpty())
        m_rule->setPlainText(commands);
    m_rule->setVisible(!commands.isEmpty());
    m_helpLink->show();
    m_okButton->setText(QStringLiteral("知道了"));
    // Its steps lead to a driver download there is none of here.
    m_stepImage->hide();
    setFixedSize(460, commands.isEmpty() ? 540 : 650);
    // The rounded outline was cut for the smaller step.
    setRoundedFrame(this);
    // Read while working on the phone and in a terminal: nothing waits for
    // it, so it neither blocks the window nor covers the others.
    setWindowModality(Qt::NonModal);
    // Qt's setWindowFlags reparents the window and hides it, so this has to run before the dialog
    // is shown. It also drops the stay-on-top hint the constructor set.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

QString PhoneInstallDriver1Form::systemHelp() const
{
    // Empty until showSystemHelp has run.
    if (!m_systemHelpShown)
        return QString();
    // isHidden is true only after an explicit hide, so the answer is right even while the dialog
    // itself is not shown. When commands are present, the result is the label text, a newline, and
    // then the commands.
    return m_rule->isHidden() ? m_systemHelp->text() : m_systemHelp->text() + QLatin1Char('\n') + m_rule->toPlainText();
}

void PhoneInstallDriver1Form::timeDone()
{
    // Each 10 ms tick does nothing until Phone::instance() reports a connection, so polling goes
    // on until then.
    if (!Phone::instance().isConnected())
        return;
    m_timer.stop();
    cancelDlg();
}

void PhoneInstallDriver1Form::step2()
{
    // After ok or cancel, further clicks and ticks are ignored, so listeners receive one signal.
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    // The dialog is already closed when the listeners of ok run.
    close();
    emit ok();
}

void PhoneInstallDriver1Form::cancelDlg()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    close();
    emit cancel();
}

void PhoneInstallDriver1Form::mousePressEvent(QMouseEvent *event)
{
    // The dragger takes the press point in global coordinates so moves can shift the frameless
    // window, and the base handler still runs.
    m_drag.press(this, event->globalPosition().toPoint());
    QDialog::mousePressEvent(event);
}

void PhoneInstallDriver1Form::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QDialog::mouseMoveEvent(event);
}
