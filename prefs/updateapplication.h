#pragma once
// The program's own update: ask the market for the newest build, offer it,
// download the installer with progress and start it once it is proven whole
// and vouched for by the publisher's signature or an all-HTTPS road.
#include "prefs/versionanswer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>

class MessageDlg;
class QNetworkAccessManager;
class QNetworkReply;
class UpdateDlg;
class UpdateTipDlg;

class UpdateApplication : public QObject
{
    Q_OBJECT
public:
    explicit UpdateApplication(QObject *parent = nullptr);
    ~UpdateApplication() override;

    // Sends the version request and returns at once.
    void start();

    // For tests: the offer, progress and notice windows while they exist.
    UpdateTipDlg *offerDialog() const;
    UpdateDlg *progressDialog() const;
    MessageDlg *noticeDialog() const;
    // How long a download may go without receiving anything.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    // Run the progress window without its own event loop (tests drive it).
    void setModalProgress(bool modal) { m_modalProgress = modal; }
    // The Ed25519 key that signs installers (32 raw bytes); the built-in one by default.
    void setPublicKey(const QByteArray &key) { m_publicKey = key; }

signals:
    void updateState(bool found);
    void cancelUpdate();
    // The installer was started; the main window steps aside for it.
    void installerStarted(QString path);
    // The download ended without starting anything; text is what the user was told.
    void updateFailed(QString text);
    // The downloaded file has been read into the check and into the copy that
    // runs; downloadedPath is the download itself, which is not run.
    void installerChecked(QString downloadedPath);

public slots:
    void checkUpdate();
    void update();
    void updateDo();
    void readyRead();
    void cancel();

private:
    void checkAndStart();
    void fail(const QString &text);
    void offerDownloadPage();
    bool prepareFolder();
    void removeFolder();
    bool startInstaller(const QString &path);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_versionReply;
    QPointer<QNetworkReply> m_downloadReply;
    QPointer<QNetworkReply> m_signatureReply;
    QString downloadUrl;
    VersionAnswer m_answer;
    UpdatePlan m_plan;
    QList<QUrl> m_answerHops;
    QList<QUrl> m_downloadHops;
    QByteArray m_publicKey;
    QByteArray m_signature;
    QPointer<UpdateTipDlg> m_tip;
    QPointer<UpdateDlg> m_progress;
    QPointer<MessageDlg> m_notice;
    // A private folder (0700) of this download: the file as it arrives and
    // the copy that runs.
    QString m_folder;
    QFile m_file;
    qint64 m_received = 0;
    bool m_tooLarge = false;
    bool m_writeFailed = false;
    bool m_downloadOk = false;
    bool m_timedOut = false;
    int m_stallLimitMs = 60000;
    bool m_modalProgress = true;
};
