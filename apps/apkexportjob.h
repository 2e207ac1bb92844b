#pragma once
#include "device/phonehandle.h"

#include <QString>
#include <QThread>
#include <atomic>

// Saves an app's APK from the phone into a folder of the PC: "pm path" finds
// the file, "adb pull" copies it while the growing copy gives the progress.
// An app installed in several parts (a base and splits) is saved as one
// ".apks" in the layout the program installs from.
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

    // Writes archive (a new file of the caller's) as a ZIP holding each of
    // files, stored, under the entry name of the same index; stops when
    // cancel turns true. False with *message for the user.
    static bool packSet(const QString &archive, const QStringList &entries, const QStringList &files,
                        const std::atomic<bool> &cancel, QString *message);

signals:
    // Percent done; -1 while the size is not known.
    void progress(int percent);
    // ok with the saved file's path, else a message for the user.
    void exported(bool ok, QString message, QString path);

protected:
    void run() override;

private:
    bool stopped() const;
    // A free name in the folder for the export with suffix (".apk", ".apks").
    QString freeTarget(const QString &suffix) const;
    static bool createPartial(const QString &partial);
    qint64 listedSize(const QString &phonePath) const;
    // Pulls one file into local (made by the caller), at most size bytes;
    // progress counts doneBefore of grandTotal. False with *message, local removed.
    bool pullFile(const QString &phonePath, const QString &local, qint64 size, qint64 doneBefore, qint64 grandTotal,
                  QString *message);
    // An app installed in several parts: all pulled, then packed as one ".apks".
    void exportSet(const QStringList &phonePaths);


    const PhoneHandle m_phone;
    QString m_package;
    QString m_version;
    QString m_folder;
    int m_pullLimitMs = 30 * 60 * 1000;
    std::atomic<bool> m_cancelled{false};
};
