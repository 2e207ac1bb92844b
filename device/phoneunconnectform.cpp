/*
 * Shows connection help while no phone is connected and drives a connect attempt. connectPhone()
 * swaps the button for a spinner, starts a single-shot timer and asks Phone to connect. timeOut()
 * restores the button, whether the timer fires first or a connection change arrives first.
 * connectChange() hides the form once Phone reports a connection and shows it again otherwise. The
 * help page is either a web address from the settings or a bundled page copied into the data
 * folder.
 */
#include "device/phoneunconnectform.h"

#include "app/paths.h"
#include "device/phone.h"
#include "device/phoneaccesshelp.h"
#include "platform/desktopshell.h"
#include "widgets/windowhost.h"
#include "widgets/qprogressindicator.h"
#include "widgets/uiresources.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

PhoneUnconnectForm::PhoneUnconnectForm(QWidget *parent)
    : QWidget(parent)
{
    initUiResources();
    setObjectName(QStringLiteral("PhoneUnconnectWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(resourceStyleSheet(QStringLiteral("connection.qss")));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 24, 20, 20);
    layout->setSpacing(10);
    layout->addStretch(1);

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("labelUnconnectImage"));
    m_image->setPixmap(QPixmap(QStringLiteral(":/Resources/help-main-normal.png")));
    m_image->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_image);

    auto *hint = new QLabel(QStringLiteral("请将手机用USB连接至电脑"), this);
    hint->setObjectName(QStringLiteral("labelHint"));
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    auto *hintDebug = new QLabel(QStringLiteral("连接前请打开USB的调试模式"), this);
    hintDebug->setObjectName(QStringLiteral("labelHintDebug"));
    hintDebug->setAlignment(Qt::AlignCenter);
    layout->addWidget(hintDebug);
    m_accessHelp = new PhoneAccessHelp(this);
    layout->addWidget(m_accessHelp);
    auto *empty = new QLabel(QString(), this);
    empty->setObjectName(QStringLiteral("labelEmpty"));
    layout->addWidget(empty);

    auto *row = new QHBoxLayout;
    row->addStretch();
    m_connectButton = new QPushButton(QStringLiteral("连接手机"), this);
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    m_connectButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_connectButton);
    m_spinner = new QProgressIndicator(this);
    m_spinner->setObjectName(QStringLiteral("progressIndicator"));
    m_spinner->setFixedSize(40, 40);
    m_spinner->hide();
    row->addWidget(m_spinner);
    row->addStretch();
    layout->addLayout(row);

    m_helpButton = new QPushButton(QStringLiteral("如何打开USB调试模式"), this);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setCursor(Qt::PointingHandCursor);
    m_helpButton->setFlat(true);
    m_helpButton->setStyleSheet(QStringLiteral("border:none;color:#449DD8;text-decoration:underline;"));
    layout->addWidget(m_helpButton, 0, Qt::AlignHCenter);
    layout->addStretch(2);

    m_timeout.setSingleShot(true);
    // The 20 s default, which setConnectTimeout() replaces.
    m_timeout.setInterval(20000);
    connect(&m_timeout, &QTimer::timeout, this, &PhoneUnconnectForm::timeOut);
    connect(m_connectButton, &QPushButton::clicked, this, &PhoneUnconnectForm::connectPhone);
    connect(m_helpButton, &QPushButton::clicked, this, &PhoneUnconnectForm::openHelp);
    connect(m_accessHelp, &PhoneAccessHelp::usbDebuggingHelpRequested, this, &PhoneUnconnectForm::openHelp);
    // Queued, so the slot runs from the event loop; connectChange() ignores the status passed and
    // asks Phone for its state when it runs.
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &PhoneUnconnectForm::connectChange,
            Qt::QueuedConnection);
}

bool PhoneUnconnectForm::isConnecting() const
{
    // The spinner's animation is the only record that an attempt is running; timeOut() stops it.
    return m_spinner->isAnimated();
}

void PhoneUnconnectForm::connectChange(PhoneStatus)
{
    if (Phone::instance().isConnected()) {
        // A connected phone has no access problem left to show.
        m_accessHelp->clear();
        hide();
        return;
    }
    // Any change that leaves no phone connected ends a running attempt the same way the timer
    // would, so the button comes back.
    timeOut();
    show();
}

void PhoneUnconnectForm::connectPhone()
{
    m_connectButton->hide();
    m_spinner->show();
    m_spinner->startAnimation();
    m_timeout.start();
    Phone::instance().startConnect();
}

void PhoneUnconnectForm::connecting() {}

void PhoneUnconnectForm::showAccessProblem(const PhoneAccessProblem &problem)
{
    // An empty problem replaces any problem reported while a phone is connected.
    m_accessHelp->setProblem(Phone::instance().isConnected() ? PhoneAccessProblem() : problem);
}

void PhoneUnconnectForm::timeOut()
{
    // Stopping the timer matters when this runs from connectChange(), so that a later timeout does
    // not repeat the work.
    m_timeout.stop();
    m_spinner->stopAnimation();
    m_spinner->hide();
    m_connectButton->show();
    if (!Phone::instance().isConnected()) {
        // current() may give null, in which case no status is shown.
        if (WindowHost *w = WindowHost::current())
            w->showNotConnectedStatus();
    }
}

QUrl PhoneUnconnectForm::helpPageUrl()
{
    const QString configured = QSettings().value(QStringLiteral("usbDebugHelpUrl")).toString().trimmed();
    if (!configured.isEmpty()) {
        const QUrl url(configured);
        const QString scheme = url.scheme().toLower();
        // Only http and https pass; any other scheme or an invalid address is logged, and the
        // bundled page is used instead.
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            return url;
        qWarning() << "usbDebugHelpUrl is not a web address, using the built-in page:" << configured;
    }
    // The same resource set-up the constructor does, since this static method can run without a
    // form.
    initUiResources();
    const QString target = dataFolder() + QStringLiteral("usb-debugging.html");
    // QFile::copy() does not overwrite an existing file, so the copy left by an earlier call is
    // removed first.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(":/Resources/usb-debugging.html"), target)) {
        qWarning() << "cannot write the help page to" << target;
        return QUrl();
    }
    // The copy keeps the resource's read-only permissions; making it owner-writable lets the next
    // call remove it.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QUrl::fromLocalFile(target);
}

void PhoneUnconnectForm::openHelp() { showHelpPage(); }

void PhoneUnconnectForm::showHelpPage()
{
    const QUrl url = helpPageUrl();
    // An empty URL means the page could not be written, which has already been logged.
    if (url.isEmpty())
        return;
    qDebug() << "open help page:" << url.toString();
    if (!DesktopShell::openUrl(url.toString(QUrl::FullyEncoded)))
        qWarning() << "no browser could open" << url.toString();
}
