#include "device/installlocationsync.h"

#include "app/settings.h"
#include "device/installlocation.h"
#include "device/phone.h"

namespace {
// The install-location command waits on the phone; it must not hold the GUI forever.
constexpr int installLocationLimitMs = 10000;
}

InstallLocationSync *InstallLocationSync::attach(Settings *settings)
{
    if (auto *sync = settings->findChild<InstallLocationSync *>(QString(), Qt::FindDirectChildrenOnly))
        return sync;
    return new InstallLocationSync(settings);
}

InstallLocationSync::InstallLocationSync(Settings *settings)
    : QObject(settings)
    , m_settings(settings)
    , m_location(settings->installApk ? 1 : 2)
{
    connect(settings, &Settings::saved, this, &InstallLocationSync::apply);
}

void InstallLocationSync::apply()
{
    // Saves come with every click and hotkey keystroke; the phone hears only
    // a changed choice (a phone that connects later is told by the install
    // queue), and never from the GUI thread: pm can take seconds per call.
    const int location = m_settings->installApk ? 1 : 2;
    if (location == m_location)
        return;
    m_location = location;
    if (!Phone::instance().isConnected())
        return;
    send();
}

void InstallLocationSync::send()
{
    // One command at a time, so the phone ends with the last choice.
    if (m_job)
        return;
    const int location = m_location;
    const PhoneHandle phone = Phone::instance().handle();
    QThread *job = QThread::create([phone, location] { InstallLocation::apply(phone, location, installLocationLimitMs); });
    m_job = job;
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    connect(job, &QThread::finished, this, [this, location] {
        m_job = nullptr;
        if (location != m_location && Phone::instance().isConnected())
            send();
    });
    job->start();
}
