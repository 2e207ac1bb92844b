#pragma once
// The program's own update: ask the market for the newest build, offer it,
// download the installer with progress and start it once it is proven whole
// and genuine.
#include "prefs/versionanswer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>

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

    // The installer's place: "install" in the data folder's "tmp".
    static QString installerPath();

    // For tests: the offer and progress windows while they exist.
    UpdateTipDlg *offerDialog() const;
    UpdateDlg *progressDialog() const;
    // How long a download may go without receiving anything.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }
    // Run the progress window without its own event loop (tests drive it).
    void setModalProgress(bool modal) { m_modalProgress = modal; }

signals:
    void updateState(bool found);
    void cancelUpdate();
    // The installer was started; the main window steps aside for it.
    void installerStarted(QString path);
    // The download ended without starting anything; text is what the user was told.
    void updateFailed(QString text);

public slots:
    void checkUpdate();
    void update();
    void updateDo();
    void readyRead();
    void cancel();

private:
    void fail(const QString &text);
    bool startInstaller(const QString &path);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_versionReply;
    QPointer<QNetworkReply> m_downloadReply;
    QString downloadUrl;
    QString m_expectedSha256;
    QPointer<UpdateTipDlg> m_tip;
    QPointer<UpdateDlg> m_progress;
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    bool m_tooLarge = false;
    bool m_writeFailed = false;
    bool m_allHttps = true;
    int m_stallLimitMs = 60000;
    bool m_modalProgress = true;
};
