#pragma once
#include "apps/appentry.h"
#include "apps/applistposition.h"
#include "apps/appmanagerrules.h"
#include "device/phonehandle.h"
#include "device/phonestatus.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

class AgentInstaller;
class AndroidClient;
class ApkExportJob;
class AppPage;
class AppUninstallDlg;
class MessageDlg;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QUrl;
class ThreadUninstall;
class UpdateAppDlg;

// The "应用管理" tab: the phone's apps as pages of icons, the apps with a
// newer market version, the market's recommended games for an empty phone,
// uninstalling, updating and exporting. It shows the chosen phone; each
// listed phone has its own conversation with its agent, and the lists of the
// phones not on screen are kept, so that turning back to one shows its apps
// at once. Actions act on the phone whose list they came from.
class AppManagerForm : public QWidget
{
    Q_OBJECT
public:
    using Mode = AppListMode;

    explicit AppManagerForm(QWidget *parent = nullptr);
    ~AppManagerForm() override;

    // For tests and the benchmark: the shown lists and their parts.
    const QList<AppPage *> &installedPages() const { return m_installedPages; }
    const QList<AppPage *> &updatePages() const { return m_updatePages; }
    const QList<AppPage *> &recommendPages() const { return m_recommendPages; }
    QList<AppEntryPtr> installedEntries() const { return m_installed; }
    QList<AppEntryPtr> updateEntries() const { return m_updates; }
    QList<AppEntryPtr> recommendedEntries() const { return m_recommended; }
    Mode mode() const { return m_mode; }
    // The page of the shown list that is on screen, counted from 0.
    int currentPageIndex() const;
    AppPage *currentPage() const;
    AppEntryPtr selectedEntry() const;
    QLineEdit *filterEdit() const { return m_filter; }
    UpdateAppDlg *updateDialog() const { return m_updateDlg; }
    AppUninstallDlg *uninstallDialog() const { return m_uninstallDlg; }
    MessageDlg *question() const;
    MessageDlg *notice() const;
    // The conversation with the agent of the phone on screen (null before one started).
    AndroidClient *client() const;
    // The conversation with the agent of a listed phone, if one was started.
    AndroidClient *clientOf(const QString &serial) const;
    // The phone whose apps are on screen; invalid while none is connected.
    PhoneHandle shownPhone() const { return m_shown; }
    // Whether a whole list of that phone, with its update check, is kept for
    // when it is chosen again.
    bool hasKeptList(const QString &serial) const;
    QString updateRequestBody() const { return m_updateRequestBody; }
    bool isShowingRecommendations() const { return showingRecommendations; }
    // Time limit of the market requests (update check, recommendations, icons).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // Where "导出安装包" saves without asking (tests); empty asks the user.
    void setExportFolder(const QString &folder) { m_exportFolder = folder; }

signals:
    void uninstallAppCount(int count);
    void prvGotApps();
    void fileDropped(QStringList paths);
    // An update for the install queue; the record lives for the call only.
    void updateApp(App *app);
    // A recommended game to download and install.
    void netInstall(App app);
    // The main window shows its placeholder, or this view again.
    void placeholderWanted();
    void listShown();
    // A link of the detail page, for the main window's game page.
    void openInGameView(QString url);
    // The update check of the current listing has ended: the number of apps
    // with a newer version, or -1 when the market gave no usable answer.
    void updateCheckEnded(int count);
    // The export of an APK has ended (ok: saved under path).
    void exportEnded(bool ok, QString message, QString path);
    // The list turned to another phone (its kept apps, or empty while it is read).
    void phoneShown(QString serial);

public slots:
    void connectChange(PhoneStatus status);
    void gotApp(QString key, int versionCode, App app, QString description);
    void maximum(int max);
    void clearApps();
    void gotAllApps(bool lookedUp);
    void gotAndroidVersion(QString apiLevel);
    void replaceAppIcon(QString package, QByteArray icon);
    void replaceAllAppIcon();
    void showApp(QWidget *cell);
    void appOperator();
    void uninstallPage();
    void updatePage();
    void refresh();
    void refresh(bool force);
    void install();
    void uninstallAll();
    void allUpdate();
    void batchUpdate();
    void updateAppDo(App app);
    void gotUpdateApp(QNetworkReply *reply);
    void gotNetApp(QNetworkReply *reply);
    void gotAppIcon(QNetworkReply *reply);
    void uninstalledAll();
    void anchorClicked(const QUrl &url);
    void exportApk();
    // Shows the page of the shown list with this index.
    void showPageIndex(int index);
    void previousPage();
    void nextPage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Apps arrive in bursts; they are put on the pages a few milliseconds
    // worth at a time, so that the window keeps answering.
    void drainIncoming();
    void addListed(const QString &key, int versionCode, const App &app, const QString &description);
    void finishListing();
    void buildForm();
    QWidget *buildDetailPanel();
    // The conversation for phone, made on first need.
    AndroidClient *ensureClient(const PhoneHandle &phone);
    // A conversation for phone begins (a running one is left to end on its own).
    void startListing(const PhoneHandle &phone, bool force);
    // Where a report of a phone's conversation goes: the view, the phone's
    // kept list, or nowhere (an ended or replaced conversation).
    enum class Route { Shown, Kept, Dropped };
    Route routeOf(const QString &serial, int clientId) const;
    void turnTo(const PhoneHandle &phone);
    // The shown list goes to the phone's kept lists (a listed phone only).
    void keepShownList();
    // Shows a kept list; false when none is kept for the phone.
    bool showKeptList(const QString &serial);
    void forgetUnlistedPhones();
    // Asks the market for newer versions of installed; the answer carries id
    // and serial. Returns the request's body.
    QByteArray postUpdateCheck(const QList<AppEntryPtr> &installed, const QString &level, int id,
                               const QString &serial);
    static QList<AppEntryPtr> updatesFor(const QList<AppEntryPtr> &installed,
                                         const QList<AppManagerRules::UpdateOffer> &offers,
                                         QList<AppManagerRules::UpdateOffer> *offered);
    void keptUpdateAnswer(QNetworkReply *reply);
    QNetworkReply *limitedGet(QNetworkAccessManager *manager, const QNetworkRequest &request, qint64 limit);
    QByteArray readLimited(QNetworkReply *reply, bool *tooBig);
    bool isCurrent(QNetworkReply *reply) const;
    void uninstallItem();
    void ensureUninstallDialog();
    void uninstallAllDo();
    // Takes the phone for the next removal; false (with a notice) while
    // another phone's removal runs.
    bool beginUninstall(const PhoneHandle &phone);
    QList<AppEntryPtr> &entriesOf(Mode mode);
    QList<AppPage *> &pagesOf(Mode mode);
    // Adds one entry to the pages of a list (filter and placement rules).
    void place(Mode mode, const AppEntryPtr &entry);
    // Fills the pages of a list anew from its entries that pass the filter.
    void rebuildPages(Mode mode);
    AppPage *takePage();
    void releasePage(AppPage *page);
    void showMode(Mode mode);
    void syncStack();
    void rebuildPager();
    void updatePagerState();
    void markTabs();
    void showDetail(const AppEntryPtr &entry);
    void filterChanged();
    void showNotice(const QString &caption, const QString &text);
    void reportUninstallFailures();
    // A new listing of the same phone brings the user back to the list and
    // page they were on; the first listing of a phone follows the updates.
    void rememberPosition();
    void restorePosition(Mode mode);
    QString detailPage(const QString &appName) const;

    struct PhoneClient
    {
        AndroidClient *client = nullptr;
        int id = 0;
    };
    // A phone's list while another phone is on screen.
    struct KeptList
    {
        QList<AppEntryPtr> installed;
        QList<AppEntryPtr> updates;
        QString apiLevel;
        QSet<QString> noticeShown;
        AppListPosition position;
        Mode mode = Mode::Installed;
        int page = 0;
        bool listed = false; // the conversation has reported every app
        bool checking = false; // the update check with checkId is under way
        int checkId = 0;
    };
    QHash<QString, PhoneClient> m_clients;
    int m_lastClientId = 0;
    AgentInstaller *m_agent = nullptr;
    QHash<QString, KeptList> m_kept;
    PhoneHandle m_shown;
    bool m_listed = false; // the shown phone's conversation has reported every app
    bool m_checking = false; // the shown list's update check is under way
    int m_lastKeptCheck = 0; // update checks of kept lists count down, apart from m_listing
    ThreadUninstall *m_uninstaller = nullptr;
    QNetworkAccessManager *m_updateManager = nullptr;
    QNetworkAccessManager *m_netAppManager = nullptr;
    QNetworkAccessManager *m_iconManager = nullptr;

    QList<AppPage *> m_installedPages;
    QList<AppPage *> m_updatePages;
    QList<AppPage *> m_recommendPages;
    QList<AppPage *> m_sparePages;
    QList<AppEntryPtr> m_installed;
    QList<AppEntryPtr> m_updates;
    QList<AppEntryPtr> m_recommended;
    QHash<QString, AppEntryPtr> m_installedByPackage;
    struct Incoming
    {
        QString key;
        int versionCode;
        App app;
        QString description;
    };
    QList<Incoming> m_incoming;
    QTimer m_drain;
    bool m_listingEnded = false; // gotAllApps came while apps were still waiting

    QString apiLevel;
    QString m_updateRequestBody;
    bool showingRecommendations = false;
    bool showingUpdates = false;
    bool batchUninstall = false;
    bool m_hidden = false;
    Mode m_mode = Mode::Installed;
    int m_listing = 0;            // the listing the network replies belong to
    int m_requestTimeoutMs;
    QString m_filterText;
    QString m_exportFolder;
    AppListPosition m_position;
    // The updates the notice listed when it was last shown.
    QSet<QString> m_noticeShown;

    QPointer<AppPage> m_selectedPage;
    QPointer<QWidget> m_selectedCell;
    AppEntryPtr m_selected;
    AppEntryPtr m_pendingUninstall;
    PhoneHandle m_pendingUninstallPhone;
    PhoneHandle m_uninstallPhone;
    QString m_uninstalling;
    QStringList m_uninstallFailures;
    bool m_reportFailures = false;

    // form
    QPushButton *m_installedTab = nullptr;
    QPushButton *m_updateTab = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_installButton = nullptr;
    QPushButton *m_uninstallAllButton = nullptr;
    QPushButton *m_allUpdateButton = nullptr;
    QPushButton *m_batchUpdateButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QLabel *m_hint = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_pager = nullptr;
    QHBoxLayout *m_pagerLayout = nullptr;
    QPushButton *m_prevButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QList<QPushButton *> m_pageButtons;

    QLabel *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_size = nullptr;
    QTextBrowser *m_description = nullptr;
    QPushButton *m_operator = nullptr;
    QPushButton *m_exportButton = nullptr;
    QProgressBar *m_exportProgress = nullptr;
    QLabel *m_exportStatus = nullptr;
    ApkExportJob *m_export = nullptr;

    UpdateAppDlg *m_updateDlg = nullptr;
    AppUninstallDlg *m_uninstallDlg = nullptr;
    QPointer<MessageDlg> m_question;
    QPointer<MessageDlg> m_notice;
};
