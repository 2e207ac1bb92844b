#pragma once
#include "apps/app.h"
#include "apps/threadinstall.h"
#include "device/phonestatus.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class AppFileReader;
class AppItem;
class AppItemForm;
class InstallFailedDlg;
class InstallPageView;
class InstallSuccessDlg;
class PhoneCommandJob;
class QCheckBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QStackedWidget;

// The "安装任务" page: every APK on its way to the phone, in two lists
// ("进行中", "已完成"), installed one after another by the install worker.
class AppInstallForm : public QWidget
{
    Q_OBJECT
public:
    explicit AppInstallForm(QWidget *parent = nullptr);
    ~AppInstallForm() override;

    AppItemForm *installingList() const { return m_installing; }
    AppItemForm *installedList() const { return m_installed; }
    AppItemForm *currentList() const { return m_current; }
    ThreadInstall &installWorker() { return m_worker; }
    QStackedWidget *stackedWidget() const { return m_stack; }
    InstallPageView *emptyQueuePage() const { return m_webView; }
    InstallSuccessDlg *successDialog() const { return m_successDlg; }
    InstallFailedDlg *failedDialog() const { return m_failedDlg; }
    QPushButton *button(const QString &objectName) const;
    bool isInstallingPageShown() const { return m_installingPage; }
    // The URL a confirmation would start (see ok()).
    QString pendingUrl;

signals:
    void addApp(App app, int count);
    void removeApp(int count, App app);
    void failedInstall(int index, App app);
    void remove(QString label);
    void updatePhoneInfo();

public slots:
    void install();
    void install(App app);
    void installed(bool ok, bool storageFull, App app);
    int addItem(App app);
    void openDir();
    void connectChange(PhoneStatus status);
    bool isRunning();
    void fileDropped(QString fileName);
    void fileDropped(QStringList fileName);
    void netInstall(QString href);
    void netInstall(App app);
    void clickInstalling();
    void clickInstalled();
    void reinstall(App app);
    void ok();
    void downloadFile(QString url);
    void hotDownload();
    void updateApp(App *app);
    void processCheckAll(bool checked);
    void processNetworkDownload(bool anyDownloading, bool mixedPause, bool firstPaused);
    void checkAll();
    void startAll();
    void pauseAll();
    void deleteAll();
    void checkEnable();
    void cancelInstall(App app);
    void installedAll();
    // The worker's reading of a failed install, just before installed(false, ...).
    void installFailedReason(App app, QString phoneText);
    // The phone information view read the model: finished rows of another phone leave.
    void phoneModelRead();

private slots:
    void hotReplyFinished();
    // A dropped file's record came from the reader.
    void fileRead(int id, bool ok, App app, QString reason);
    void workerFinished();

private:
    void forgetLocationJob();
    void showHotFailure(const QString &message);
    void buildForm();
    void stylePageButtons();
    void startWorker();
    // A row for the file at once; its record is read off this thread.
    void readInBackground(const QString &path);
    // A record read from a file joins the queue (once per label and version).
    void queueRead(const App &app);
    void showUnreadable(const QString &reason);

    ThreadInstall m_worker;
    AppFileReader *m_reader = nullptr;
    // The rows waiting for the reader, by the number of their read.
    QHash<int, QPointer<AppItem>> m_readingRows;
    bool m_connected = false;
    bool m_busy = false;
    AppItemForm *m_installing = nullptr;
    AppItemForm *m_installed = nullptr;
    AppItemForm *m_current = nullptr;
    bool m_installingPage = true;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_hotReply;
    InstallSuccessDlg *m_successDlg = nullptr;
    InstallFailedDlg *m_failedDlg = nullptr;
    QList<App> m_cancelled;
    QHash<QString, QString> m_failureTexts;
    // Tells the phone where installs go; runs off the GUI thread and is
    // forgotten (not waited for) when the phone goes.
    QPointer<QThread> m_locationJob;

    QStackedWidget *m_stack = nullptr;
    InstallPageView *m_webView = nullptr;
    QCheckBox *m_checkAllInstalled = nullptr;
    QCheckBox *m_checkAllInstalling = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_installAppButton = nullptr;
    QPushButton *m_openDirButton = nullptr;
    QPushButton *m_installingButton = nullptr;
    QPushButton *m_installedButton = nullptr;
};
