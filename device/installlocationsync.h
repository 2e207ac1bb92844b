#pragma once
// Tells a connected phone the preferred install location whenever saved
// options carry a new choice.
#include <QObject>
#include <QPointer>
#include <QThread>

class Settings;

class InstallLocationSync : public QObject
{
    Q_OBJECT
public:
    // The one listener on these options, made on first call; it lives as
    // long as the options do, so a command under way outlives any window.
    static InstallLocationSync *attach(Settings *settings);

    // A changed install location is on its way to the phone.
    bool isSending() const { return !m_job.isNull(); }

private:
    explicit InstallLocationSync(Settings *settings);
    void apply();
    void send();

    Settings *m_settings;
    // The install location last chosen (1 phone, 2 card): what a connected
    // phone was told or will be told when it connects.
    int m_location = 0;
    QPointer<QThread> m_job;
};
