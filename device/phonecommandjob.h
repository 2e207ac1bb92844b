#pragma once
// One adb command run without blocking the GUI thread: started, watched by a
// time limit, and reported by finished() with its output lines.
#include "device/toolcommands.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

class PhoneCommandJob : public QObject
{
    Q_OBJECT
public:
    explicit PhoneCommandJob(QObject *parent = nullptr);
    ~PhoneCommandJob() override;

    // Starts command, ending a run still under way. A run that outlives
    // timeoutMs is killed and reported with what it printed so far.
    void start(const ToolCommand &command, int timeoutMs);
    // Ends a run without reporting it.
    void cancel();

    // Standard output cut into lines that keep their line end.
    static QStringList splitKeepingEnds(const QByteArray &output);

signals:
    // lines: the standard output; error: empty, or why the output may be partial.
    void finished(QStringList lines, QString error);

private:
    void done(const QString &error);

    QPointer<QProcess> m_process;
    QTimer m_limit;
    QString m_commandText;
};
