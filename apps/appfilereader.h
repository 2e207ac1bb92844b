#pragma once
#include "apps/app.h"

#include <QObject>
#include <QString>

class QThread;

// Reads APK files and split sets of the PC into app records on a thread of
// its own: a set's base is copied out of the archive for aapt, which takes a
// while for a big game. Files are read one after another in the order asked,
// and each result comes back by a queued signal.
class AppFileReader : public QObject
{
    Q_OBJECT
public:
    explicit AppFileReader(QObject *parent = nullptr);
    // Waits for the file being read (nothing queued after it is read).
    ~AppFileReader() override;

    // Starts reading path; the number the result will carry.
    int read(const QString &path);

    // What the queue tells the user about a file that cannot be read: a split
    // set says what is wrong with it; an APK is only ever damaged.
    static QString unreadableReason(const QString &path);

signals:
    // ok with the record read (its fileName the absolute path); otherwise
    // reason says in Chinese why the file cannot be installed.
    void finished(int id, bool ok, App app, QString reason);

private:
    QThread *m_thread;
    QObject *m_worker;
    int m_lastId = 0;
};
