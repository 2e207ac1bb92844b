#pragma once
// One HTTP transfer of a download row, run on the download thread: the
// network data and the file writes never touch the GUI thread. It resumes
// from the bytes already in the file, takes the answer only when it fits
// (206 from that offset, or 200 for the whole file), checks the end and
// reads the finished file as an APK.
#include "apps/app.h"
#include "downloads/downloadname.h"
#include "downloads/transferrules.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

class DownloadTransfer : public QObject
{
    Q_OBJECT
public:
    enum Result { Downloaded, Failed, NotApk };
    Q_ENUM(Result)

    // The thread every transfer runs on (started on first use).
    static QThread *workerThread();
    // A transfer living on that thread. It writes only to the file identity
    // names (the row's own), appending, and never creates or follows a link.
    static DownloadTransfer *create(int id, const QString &url, const QString &path, const FileIdentity &identity,
                                    const App &app);

    // Ends the transfer and closes the file; returns the bytes in the file.
    // Called from the GUI thread, it waits for the download thread.
    qint64 stopAndWait();

signals:
    void started(int id, qint64 offset, qint64 expectedSize);
    void progress(int id, qint64 bytes, qint64 total);
    // reason: one plain sentence when not Downloaded; app: the record read from the APK.
    void finished(int id, int result, QString reason, qint64 bytes, qint64 total, App app);

public slots:
    void start();
    qint64 stop();

private:
    DownloadTransfer(int id, const QString &url, const QString &path, const FileIdentity &identity, const App &app);
    // The row's file for appending; null (and why) when it is not that file any more.
    QFile *openOwnFile(QString *why) const;
    void request(const QUrl &url);
    bool isRedirect() const;
    bool takeStart();
    void fail(const QString &reason, bool keepPartial);
    void onReadyRead();
    void onFinished();
    void closeFile();
    qint64 fileSize() const;

    int m_id;
    int m_redirects = 0;
    QString m_url;
    QString m_path;
    FileIdentity m_identity;
    App m_app;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QFile *m_file = nullptr;
    qint64 m_offset = 0;
    qint64 m_expected = -1;
    qint64 m_total = 0;
    bool m_startTaken = false;
    bool m_done = false;
    TransferStart m_start = TransferStart::Write;
    QElapsedTimer m_lastProgress;
};
