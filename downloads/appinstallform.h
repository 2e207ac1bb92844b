#pragma once
#include "apps/app.h"
#include "apps/threadinstall.h"
#include "device/phonestatus.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <memory>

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

// The "安装任务" page: every APK on its way to a phone, in two lists
// ("进行中", "已完成"). Each row goes to its own phone; every phone has an
// install worker of its own, so phones install side by side while each
// takes its apps one after another.
class AppInstallForm : public QWidget
{
    Q_OBJECT
public:
    explicit AppInstallForm(QWidget *parent = nullptr);
    ~AppInstallForm() override;

    // Ends the commands that tell phones where installs go and waits for
    // them (a few seconds at most): one still running after the adb server
    // was stopped for quitting would start it again, and it would outlive us.
    void stopPhoneJobs();

    AppItemForm *installingList() const { return m_installing; }
    AppItemForm *installedList() const { return m_installed; }
    AppItemForm *currentList() const { return m_current; }
    // The first worker: the one a single phone always gets.
    ThreadInstall &installWorker() { return *m_workers.first(); }
    // The worker holding the installs for that phone; nullptr when none does.
    ThreadInstall *workerFor(const QString &serial) const;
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
    // A phone's worker has installed everything it was given.
    void allInstalled();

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
    // Files for the given phones: one row per file and phone.
    void installFilesOn(const QStringList &files, const QList<PhoneHandle> &phones);
    // "安装到所有手机": a row per usable phone that has none for the app's file waiting yet.
    void installOnAllPhones(const QList<App> &apps);
    // The same for the checked rows of the page shown.
    void installSelectionOnAllPhones();
    // The listed phones changed: which phones the workers may reach, what the rows show.
    void phonesChanged();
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

private:
    void workerFinished(ThreadInstall *worker);
    ThreadInstall *newWorker();
    // Hands the apps waiting for that phone to its worker once the phone is ready.
    void dispatch(const QString &serial);
    void startLocationJob(const PhoneHandle &phone);
    void forgetLocationJob(const QString &serial);
    // The phone a row gets when nothing names one: the chosen phone.
    PhoneHandle defaultTarget() const;
    // A row queued without a phone takes the chosen one now; the app as it then is.
    App resolveTarget(const App &app);
    void queueFile(const QString &fileName, const QList<PhoneHandle> &phones);
    void showHotFailure(const QString &message);
    void buildForm();
    void stylePageButtons();
    // A row for the file at once (for the first of phones); its record is
    // read off this thread and then queued for every one of phones.
    void readInBackground(const QString &path, const QList<PhoneHandle> &phones);
    // A record read from a file joins the queue (once per label, version and phone).
    void queueRead(const App &app);
    void showUnreadable(const QString &reason);

    AppFileReader *m_reader = nullptr;
    // The rows waiting for the reader, and the phones their file goes to, by
    // the number of their read.
    QHash<int, QPointer<AppItem>> m_readingRows;
    QHash<int, QList<PhoneHandle>> m_readingPhones;

    QList<ThreadInstall *> m_workers;
    // The phone each busy worker installs on (kept until its run ended).
    QHash<ThreadInstall *, PhoneHandle> m_workerPhones;
    // Apps for a phone whose install location is still being set.
    QHash<QString, QList<App>> m_waiting;
    // Phones attached and told where installs go.
    QSet<QString> m_ready;
    // More than one phone has been listed since the page was made.
    bool m_severalListed = false;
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
    // Per phone: tells it where installs go, off the GUI thread. When the
    // phone goes, its job is told to stop and no longer counts; stopPhoneJobs()
    // still waits for it.
    struct LocationJob
    {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    QHash<QString, LocationJob> m_locationJobs;
    QList<LocationJob> m_endingLocationJobs;

    QStackedWidget *m_stack = nullptr;
    InstallPageView *m_webView = nullptr;
    QCheckBox *m_checkAllInstalled = nullptr;
    QCheckBox *m_checkAllInstalling = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_installAppButton = nullptr;
    QPushButton *m_openDirButton = nullptr;
    QPushButton *m_allPhonesButton = nullptr;
    QPushButton *m_installingButton = nullptr;
    QPushButton *m_installedButton = nullptr;
};
