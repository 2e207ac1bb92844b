/*
 * Builds the non-modal, frameless, always-on-top notice that a phone got connected, placed near
 * the lower right of the primary screen. A single-shot timer hides it after kHideDelayMs; hovering
 * sets m_keepOpen, and each timeout while it is set starts another full period instead of hiding.
 * Its buttons hide it, give the main window back its stay-on-top state, or open the settings
 * through WindowHost.
 */
#include "widgets/suspenddlg.h"

#include "widgets/dialogchrome.h"
#include "widgets/windowhost.h"
#include "widgets/roundedframe.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

SuspendDlg::SuspendDlg(QWidget *parent)
    : QDialog(parent)
{
    QPushButton *close = nullptr;
    QLabel *caption = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("SuspendedDialog"), QStringLiteral("连接手机"), 300, 220,
                                           &close, &caption);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/icon.ico")));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setModal(false);
    // Masks the dialog to a rounded shape that follows later resizes.
    setRoundedFrame(this);
    // Only styled when the frame helper handed back a caption label.
    if (caption) {
        caption->setObjectName(QStringLiteral("labelTitle"));
        caption->setText(QStringLiteral("Zolvex手机游戏助手"));
        caption->setStyleSheet(QStringLiteral("color: #898989; font-weight: bold;"));
    }
    auto *settingButton = makeDialogButton(this, QStringLiteral("设置"), QStringLiteral("settingButton"), false);

    auto *band = new QWidget(this);
    band->setObjectName(QStringLiteral("usbBand"));
    band->setFixedHeight(64);
    band->setStyleSheet(QStringLiteral("#usbBand { background: #2d8cf0; }"));
    auto *bandRow = new QHBoxLayout(band);
    auto *usb = new QLabel(band);
    usb->setPixmap(QPixmap(QStringLiteral(":/Resources/icon.png")).scaled(40, 40, Qt::KeepAspectRatio,
                                                                        Qt::SmoothTransformation));
    usb->setMaximumWidth(80);
    auto *connected = new QLabel(QStringLiteral("手机已成功连接电脑"), band);
    connected->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: bold;"));
    bandRow->addWidget(usb);
    bandRow->addWidget(connected, 1);
    layout->addWidget(band);

    auto *tip = new QLabel(QStringLiteral("游戏助手会在后台为你管理手机里的游戏。"), this);
    tip->setMinimumHeight(40);
    tip->setWordWrap(true);
    tip->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(tip, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 0, 14, 10);
    buttons->addWidget(settingButton);
    buttons->addStretch();
    auto *startButton = makeDialogButton(this, QStringLiteral("马上启动游戏助手"), QStringLiteral("startButton"), true);
    buttons->addWidget(startButton);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &SuspendDlg::closeDlg);
    connect(settingButton, &QPushButton::clicked, this, &SuspendDlg::settings);
    connect(startButton, &QPushButton::clicked, this, &SuspendDlg::start);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SuspendDlg::timeDone);
    // The countdown starts at construction, not when the dialog is shown.
    m_timer.start(kHideDelayMs);

    // Fallback size when there is no primary screen; otherwise the full screen geometry, panels
    // included.
    QRect screen(0, 0, 1024, 768);
    if (const QScreen *s = QGuiApplication::primaryScreen())
        screen = s->geometry();
    // E.g. a 1920x1080 screen and a 300x220 dialog give (1600, 800): 20 pixels from the right, 60
    // from the bottom.
    const int x = screen.width() - width() - 20;
    const int y = screen.height() - height() - 60;
    move(x, y);
    qDebug() << "TipDialog" << "width" << x << "height" << y;
}

void SuspendDlg::closeDlg()
{
    // Only hides; the dialog stays alive and its timer keeps running.
    hide();
}

void SuspendDlg::start()
{
    // Restores the main window's stay-on-top state, if a main window exists, before hiding.
    if (WindowHost *w = WindowHost::current())
        w->showTop();
    hide();
}

void SuspendDlg::settings()
{
    if (WindowHost *w = WindowHost::current())
        w->settings();
}

void SuspendDlg::timeDone()
{
    if (m_keepOpen) {
        // While the pointer is over the dialog another full period starts; leaving only clears the
        // flag, so the dialog hides at the next timeout, up to 5 s later.
        m_timer.start(kHideDelayMs);
        return;
    }
    hide();
}

void SuspendDlg::enterEvent(QEnterEvent *event)
{
    m_keepOpen = true;
    QDialog::enterEvent(event);
}

void SuspendDlg::leaveEvent(QEvent *event)
{
    m_keepOpen = false;
    QDialog::leaveEvent(event);
}
