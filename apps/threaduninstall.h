#pragma once
#include "apps/appthreadbase.h"

// Removes queued apps from the phone, one at a time.
class ThreadUninstall : public AppThreadBase
{
    Q_OBJECT
public:
    explicit ThreadUninstall(QObject *parent = nullptr);

    struct Result
    {
        bool ok = false;
        QString reason;
    };
    // Success only on the tool's "Success"; a "Failure [reason]" gives the
    // reason without brackets, anything else the output itself.
    static Result classify(const QString &output);
    // Android package names: letters, digits, "_" and "." only.
    static bool isPackageName(const QString &name);

signals:
    void uninstalled(bool ok, QString reason);
    void uninstalledAll();

protected:
    void run() override;
};
