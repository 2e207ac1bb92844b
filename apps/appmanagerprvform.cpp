/*
 * Shows a placeholder in the app-management tab while apps load: a centred spinner above a status
 * label. It also creates a not-connected panel in the same parent widget. start() shows the
 * placeholder and arms a single-shot timer, and stop() hides it. If the timer fires while no phone
 * is connected, timeOut() swaps the placeholder for that panel. Connection changes from the Phone
 * singleton arrive queued, and they restart the placeholder unless a connected phone's list
 * already replaced it.
 */
#include "apps/appmanagerprvform.h"

#include "device/phone.h"
#include "device/phoneunconnectform.h"
#include "widgets/qprogressindicator.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

AppManagerPrvForm::AppManagerPrvForm(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AppManagerPrvWidget"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    m_label = new QLabel(QStringLiteral("正在连接手机"), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("margin-top:5px;\nfont-weight:bold;\nfont-size:14px;\ncolor: rgb(85, 170, 255);"));
    m_spinner = new QProgressIndicator(this);
    m_spinner->setObjectName(QStringLiteral("progressIndicator"));
    m_spinner->setFixedSize(40, 40);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_label);
    layout->addStretch(2);

    // The not-connected panel takes the placeholder's place in the tab.
    m_unconnect = new PhoneUnconnectForm(parentWidget());
    // With no parent layout the panel is parented but not laid out; with no parent at all it
    // becomes a top-level window.
    if (parentWidget() && parentWidget()->layout())
        parentWidget()->layout()->addWidget(m_unconnect);
    // It stays hidden until timeOut() decides that no phone came.
    m_unconnect->hide();

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AppManagerPrvForm::timeOut);
    // Queued, so the slot runs later from the event loop and reads isConnected() at that time, not
    // at emission.
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &AppManagerPrvForm::connectChanged,
            Qt::QueuedConnection);
}

QString AppManagerPrvForm::statusText() const { return m_label->text(); }
bool AppManagerPrvForm::isSpinning() const { return m_spinner->isAnimated(); }

void AppManagerPrvForm::start()
{
    m_spinner->startAnimation();
    m_unconnect->hide();
    show();
    m_timer.start(m_timeoutMs);
}

void AppManagerPrvForm::stop()
{
    m_timer.stop();
    m_spinner->stopAnimation();
    hide();
}

void AppManagerPrvForm::connectChanged(PhoneStatus)
{
    // A phone that is still there while its list is shown keeps the list.
    QWidget *tab = parentWidget();
    // Placeholder and panel both hidden means the list has taken their place; a disconnect, or a
    // connect while still waiting, falls through.
    if (Phone::instance().isConnected() && tab && !isVisibleTo(tab) && !m_unconnect->isVisibleTo(tab))
        return;
    start();
    // A connected phone needs no timeout, because the panel is only for a missing phone; the
    // spinner runs until stop().
    if (Phone::instance().isConnected())
        m_timer.stop();
    else
        m_label->setText(QStringLiteral("正在连接手机"));
}

void AppManagerPrvForm::prvGotApps() { m_label->setText(QStringLiteral("正在获取手机应用")); }

void AppManagerPrvForm::timeOut()
{
    // Connection is checked again because a phone may connect before the queued connectChanged()
    // has run.
    m_timer.stop();
    if (Phone::instance().isConnected())
        return;
    m_spinner->stopAnimation();
    hide();
    m_unconnect->show();
}
