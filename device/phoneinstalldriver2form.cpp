/*
 * Builds the second step of the driver wizard: a frameless dialog with pictures, a spinning
 * indicator and a percent label that reports a download. downloadProgress receives byte counts,
 * percentFor turns them into the label text, and a count with no usable total leaves the label
 * unchanged. Both the Cancel button and the title-bar close button go through cancel, which closes
 * the dialog and emits cancelForm2.
 */
#include "device/phoneinstalldriver2form.h"

#include "widgets/dialogchrome.h"
#include "widgets/qprogressindicator.h"
#include "widgets/roundedframe.h"
#include "widgets/uiresources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

PhoneInstallDriver2Form::PhoneInstallDriver2Form(QWidget *parent)
    : QDialog(parent)
{
    initUiResources();
    setObjectName(QStringLiteral("PhoneInstallDriver2Widget"));
    setWindowTitle(QStringLiteral("驱动安装向导"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/icon.ico")));
    setFixedSize(460, 500);
    setStyleSheet(dialogStyleSheet());

    // makeDialogTitleBar fills this in; it is wired to cancel below, so the title-bar close button
    // behaves the same as Cancel.
    QPushButton *close = nullptr;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 14);
    layout->setSpacing(6);
    layout->addWidget(makeDialogTitleBar(this, QStringLiteral("驱动安装向导"), &close));

    auto *body = new QVBoxLayout;
    body->setContentsMargins(20, 4, 20, 0);
    auto *step = new QLabel(this);
    step->setObjectName(QStringLiteral("labelStep"));
    step->setPixmap(QPixmap(QStringLiteral(":/Resources/step1.png")));
    body->addWidget(step);
    auto *heading = new QLabel(QStringLiteral("     下载安装驱动"), this);
    heading->setObjectName(QStringLiteral("labelHeading"));
    body->addWidget(heading);
    auto *explain = new QLabel(QStringLiteral("     正在为您下载安装设备所需驱动。安装过程中如出现如下提示信息，请选择\n"
                                              "      【否，暂时不】或类似操作"),
                               this);
    explain->setObjectName(QStringLiteral("labelExplain"));
    body->addWidget(explain);

    auto *pictures = new QHBoxLayout;
    auto *prompt = new QLabel(this);
    prompt->setObjectName(QStringLiteral("labelWizard4"));
    // Both pictures are scaled to 200 px wide so that they sit side by side in the 460 px dialog.
    prompt->setPixmap(QPixmap(QStringLiteral(":/Resources/wizard4.png")).scaledToWidth(200, Qt::SmoothTransformation));
    auto *installing = new QLabel(this);
    installing->setObjectName(QStringLiteral("labelWizard7"));
    installing->setPixmap(
        QPixmap(QStringLiteral(":/Resources/wizard7.png")).scaledToWidth(200, Qt::SmoothTransformation));
    pictures->addWidget(prompt);
    pictures->addWidget(installing);
    body->addLayout(pictures);

    auto *patience = new QLabel(QStringLiteral("下载安装过程可能耗时较长,请耐心等待..."), this);
    patience->setObjectName(QStringLiteral("labelPatience"));
    body->addWidget(patience);

    auto *progress = new QLabel(this);
    progress->setObjectName(QStringLiteral("labelProgressImage"));
    progress->setPixmap(QPixmap(QStringLiteral(":/Resources/driver_progress.png")));
    body->addWidget(progress);

    auto *statusRow = new QHBoxLayout;
    m_spinner = new QProgressIndicator(this);
    m_spinner->setObjectName(QStringLiteral("progressIndicator"));
    m_spinner->setFixedSize(24, 24);
    m_spinner->setColor(QColor(146, 212, 62));
    m_spinner->setAutoFillBackground(true);
    auto *status = new QLabel(QStringLiteral("正在安装驱动..."), this);
    status->setObjectName(QStringLiteral("labelStatus"));
    // Starts at "1%" and keeps the last text shown whenever percentFor returns empty.
    m_percent = new QLabel(QStringLiteral("1%"), this);
    m_percent->setObjectName(QStringLiteral("labelPercent"));
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(status);
    statusRow->addWidget(m_percent);
    statusRow->addStretch();
    body->addLayout(statusRow);
    layout->addLayout(body, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *cancelButton = makeDialogButton(this, QStringLiteral("取消"), QStringLiteral("cancelButton"), false);
    buttons->addWidget(cancelButton);
    buttons->addSpacing(20);
    layout->addLayout(buttons);

    setRoundedFrame(this);
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The spinner runs from construction on, before any progress arrives.
    m_spinner->startAnimation();
    connect(cancelButton, &QPushButton::clicked, this, &PhoneInstallDriver2Form::cancel);
    connect(close, &QPushButton::clicked, this, &PhoneInstallDriver2Form::cancel);
}

QString PhoneInstallDriver2Form::percentText() const { return m_percent->text(); }

QString PhoneInstallDriver2Form::percentFor(qint64 bytesRead, qint64 totalBytes)
{
    // An unknown or zero total gives an empty string, which avoids dividing by zero.
    if (totalBytes <= 0)
        return QString();
    // The quotient is truncated and then lowered by one. For example, 50 of 200 bytes gives 25.0,
    // then 25, then "24%", and 200 of 200 bytes gives "99%".
    const qint64 percent = static_cast<qint64>(100.0 * bytesRead / totalBytes) - 1;
    return QStringLiteral("%1%").arg(percent);
}

void PhoneInstallDriver2Form::downloadProgress(qint64 bytesRead, qint64 totalBytes)
{
    // Only non-empty text replaces the label, so a report without a total leaves the previous
    // percentage on show.
    const QString text = percentFor(bytesRead, totalBytes);
    if (!text.isEmpty())
        m_percent->setText(text);
}

void PhoneInstallDriver2Form::finished() {}

void PhoneInstallDriver2Form::cancel()
{
    // The dialog is already closed when the listeners of cancelForm2 run.
    close();
    emit cancelForm2();
}

void PhoneInstallDriver2Form::mousePressEvent(QMouseEvent *event)
{
    // The dragger takes the press point in global coordinates so moves can shift the frameless
    // window, and the base handler still runs.
    m_drag.press(this, event->globalPosition().toPoint());
    QDialog::mousePressEvent(event);
}

void PhoneInstallDriver2Form::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QDialog::mouseMoveEvent(event);
}
