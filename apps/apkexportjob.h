#pragma once
#include "device/phonehandle.h"

#include <QString>
#include <QThread>
#include <atomic>

// Saves an app's APK from the phone into a folder of the PC: "pm path" finds
// the file, "adb pull" copies it while the growing copy gives the progress.
// Runs on its own thread; reports by queued signals.
class ApkExportJob : public QThread
{
    Q_OBJECT
public:
    ApkExportJob(const PhoneHandle &phone, const QString &packageName, const QString &versionName, const QString &folder,
                 QObject *parent = nullptr);
    ~ApkExportJob() override;

    // Ends a running export; the partial copy is removed.
    void cancel();
    QString packageName() const { return m_package; }
    // Limit of the whole pull (the copy of a big game takes a while).
    void setPullLimit(int ms) { m_pullLimitMs = ms; }

signals:
    // Percent done; -1 while the size is not known.
    void progress(int percent);
    // ok with the saved file's path, else a message for the user.
    void exported(bool ok, QString message, QString path);

protected:
    void run() override;

private:
    bool stopped() const;
    QString freeTarget() const;

    const PhoneHandle m_phone;
    QString m_package;
    QString m_version;
    QString m_folder;
    int m_pullLimitMs = 30 * 60 * 1000;
    std::atomic<bool> m_cancelled{false};
};
