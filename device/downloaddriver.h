#pragma once
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

class PhoneInstallDriver1Form;
class PhoneInstallDriver2Form;
class QNetworkAccessManager;
class QNetworkReply;

// Asks the market for a driver package that fits a found device, downloads it
// while the wizard shows, and installs it. The installation runs in this
// thread (run), never on the GUI thread; everything else runs in the thread
// the object lives in.
class DownloadDriver : public QThread
{
    Q_OBJECT
public:
    explicit DownloadDriver(QObject *parent = nullptr);
    ~DownloadDriver() override;

    // Starts the flow for a hardware id ("usb\vid_xxxx&pid_xxxx...").
    void begin(const QString &hardwareId);

    // Whether the flow fetches and installs a driver package. A system that
    // installs none gets the help in its place: nothing is asked of the
    // market, nothing downloaded. Set before begin().
    bool installsDrivers() const { return m_installsDrivers; }
    void setInstallsDrivers(bool on) { m_installsDrivers = on; }

    QString hardwareId() const { return m_hardwareId; }
    QString vendorId() const { return m_vendorId; }
    QString productId() const { return m_productId; }
    QString downloadUrl() const { return m_downloadUrl; }
    PhoneInstallDriver1Form *form1() const;
    PhoneInstallDriver2Form *form2() const;
    // What the user was told at the end (empty while running).
    QString resultText() const { return m_resultText; }

    // The request for the driver information.
    static QUrl driverInfoUrl(const QString &vendorId, const QString &productId, const QString &os);
    // The file name a download URL is stored under (never a path).
    static QString downloadFileName(const QUrl &url);

    static constexpr int infoTimeoutMs = 30000;
    // A download that sends nothing for this long is given up.
    static constexpr int downloadIdleTimeoutMs = 60000;
    static constexpr qint64 maxDownloadBytes = qint64(512) << 20;
    static constexpr qint64 maxInfoBytes = 64 * 1024;

signals:
    void done();
    // The flow is over (finished or cancelled): the owner shows its window
    // and deletes this object a while later.
    void over();
    // A message for the user at the end of the flow.
    void notice(QString text);

public slots:
    void showForm2();
    void netFinished(QNetworkReply *reply);
    void readyRead();
    void readyFinished();
    void cancelForm2();
    void doneDo();
    bool contains(QString infFile);
    void cancel();
    void download();

protected:
    void run() override;

private:
    void install(const QString &path);
    void installInf(const QString &path);
    void runProgram(const QString &path);
    void finishWith(const QString &text);
    void recordRedirect(const QUrl &url);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<PhoneInstallDriver1Form> m_form1;
    QPointer<PhoneInstallDriver2Form> m_form2;
    QPointer<QNetworkReply> m_infoReply;
    QPointer<QNetworkReply> m_reply;
    QString m_hardwareId;
    QString m_vendorId;
    QString m_productId;
    QString m_downloadUrl;
    QString m_expectedSha256;
    bool m_infoHttps = false;
    bool m_downloadHttps = false;
    QFile m_file;
    QString m_filePath;
    bool m_downloadStarted = false;
    bool m_finishDone = false;
    bool m_installing = false;
    QString m_resultText;
    bool m_installsDrivers;
    // Written by the installation thread, read after it has ended.
    QStringList m_installNotes;
    QMutex m_downloadMutex;
    QMutex m_finishMutex;
};
