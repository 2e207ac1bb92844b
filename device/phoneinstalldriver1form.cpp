#include "device/phoneinstalldriver1form.h"

#include "device/phone.h"
#include "ui/dialogchrome.h"
#include "ui/roundedframe.h"
#include "ui/uiresources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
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

    QPushButton *close = nullptr;
    layout->addWidget(makeDialogTitleBar(this, QStringLiteral("驱动安装向导"), &close));

    auto *body = new QVBoxLayout;
    body->setContentsMargins(20, 4, 20, 0);
    auto *step = new QLabel(this);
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
    layout->addLayout(body, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *okButton = makeDialogButton(this, QStringLiteral("继续"), QStringLiteral("okButton"), true);
    buttons->addWidget(okButton);
    buttons->addSpacing(20);
    layout->addLayout(buttons);

    setRoundedFrame(this);
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(okButton, &QPushButton::clicked, this, &PhoneInstallDriver1Form::step2);
    connect(close, &QPushButton::clicked, this, &PhoneInstallDriver1Form::cancelDlg);
    connect(&m_timer, &QTimer::timeout, this, &PhoneInstallDriver1Form::timeDone);
    // Also when a phone is usable already: the first tick cancels, after the
    // caller has connected cancel() and while a modal run is under way.
    m_timer.start(10);
}

void PhoneInstallDriver1Form::timeDone()
{
    if (!Phone::instance().isConnected())
        return;
    m_timer.stop();
    cancelDlg();
}

void PhoneInstallDriver1Form::step2()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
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
    m_drag.press(this, event->globalPosition().toPoint());
    QDialog::mousePressEvent(event);
}

void PhoneInstallDriver1Form::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QDialog::mouseMoveEvent(event);
}
