#pragma once
#include "apps/app.h"
#include "device/phonestatus.h"
#include "widgets/windowdragger.h"
#include "widgets/windowhost.h"
#include "window/floatingwindow.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

class SuspendDlg;
class TrayIcon;
class WebPopupDlg;
class WebWidget;
class DownloadDriver;
class AppInstallForm;
class AppManagerForm;
class AppManagerPrvForm;
class PhoneConnectedForm;
class PhoneUnconnectForm;
class PhoneChooser;
class QLabel;
class QLineEdit;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressIndicator;
class QPushButton;
class QTabWidget;

// The one top-level window: title bar, connection status, search, the six
// tabs, the tray icon, and whether closing hides or quits. The floors below
// reach it as their WindowHost.
class MainWindow : public QMainWindow, public WindowHost
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window, or nullptr while none exists.
    static MainWindow *instance();

    // Brings a page to the front by its logical number: 0 phone, 2 news,
    // 3 game, 4 featured game, 5 install queue; other numbers do nothing.
    void showPage(int n) override;
    void showInstalledApps() override;
    void driverInstalled();
    void showAppListPlaceholder();
    void openInGameView(const QString &url) override;
    // The strip's "not connected" look (the connection screen asks for it).
    void showNotConnectedStatus() override;
    // Applies the market's answer to "PC_CLIENT_MENU_BAR".
    void applyMenuBarConfig(const QByteArray &body);

    // Hosted views, for the parts that fill them in.
    QTabWidget *tabWidget() const { return m_tabs; }
    QWidget *page(const QString &objectName) const;
    WebWidget *marketPage(const QString &objectName) const;
    WebPopupDlg *recommendationPopup() const { return m_popup; }
    SuspendDlg *floatingWindow() const { return m_floating.dialog(); }
    PhoneUnconnectForm *unconnectForm() const { return m_unconnectForm; }
    PhoneConnectedForm *connectedForm() const { return m_connectedForm; }
    AppInstallForm *installForm() const { return m_installForm; }
    AppManagerForm *appManager() const { return m_appList; }
    AppManagerPrvForm *appManagerPlaceholder() const { return m_appListPlaceholder; }
    QSystemTrayIcon *trayIcon() const;
    QMenu *trayMenu() const;
    QObject *hotKeyShortcut() const { return m_shortcut; }
    QWidget *settingsDialog() const { return m_settingsDlg; }
    QString statusText() const;
    bool isExiting() const { return m_exiting; }
    int webPageCalls() const { return m_webPageCalls; }
    // The driver download under way (or finished less than ten seconds ago).
    DownloadDriver *driverDownload() const;

signals:
    void fileDropped(QString fileName);
    void netInstall(QString href);
    void netInstall(App app);
    // An update offered by the app manager: downloaded and installed by the queue.
    void updateApp(App *app);

public slots:
    void slotConnectionChanged(PhoneStatus status);
    void startConnect();
    void closeWindow();
    void minWindow();
    void closeWindowSure();
    // Quits, first asking when install tasks are left and the user wants to be told.
    void quitUnlessTasksWait();
    void settings() override;
    void registHotKey();
    void searchGame();
    void searchGameInput(QString text);
    void networkInstall(QString href);
    void networkInstall(App app);
    void loadWebPage();
    void checkVersion();
    void showTop() override;
    void exit();
    void downloadDriver(QString hid);
    void open(QString href);
    void checkDevice();
    void checkShowFinish(QNetworkReply *reply);
    void timeDone();
    void showWindow() override;
    void cancelTop() override;
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void screenSave();
    void showTrayIcon();
    void gotAllApps();
    void deleteDownLoadDo();
    void installedAll();
    void checkOver();
    // Files handed over by a second start: logged, emitted one by one, window raised.
    void installFiles(const QStringList &files);
    // Files for the phone with that serial, or for every usable phone
    // (command line): decided once the phones are listed; a phone that is
    // not there is said in a message.
    void installFilesOnPhones(const QString &serial, bool allPhones, const QStringList &files);
    // The chooser follows the listed devices.
    void showPhones();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildForm();
    QWidget *buildTitleBar();
    QWidget *buildStatusStrip();
    QWidget *buildSearchBox();
    void buildTabs();
    void connectPageBridges();
    void showRecommendation();
    void connectInstallQueue();
    void requestMenuBarConfig();
    void centreOnScreen();
    void showConnectingStatus();
    void showConnectedStatus();
    void updateStatusStrip();
    void setStayOnTop(bool on);
    void quitApplication();
    bool canHideToTray() const;
    int unfinishedInstalls() const;
    void askBeforeQuitting(const QString &question);
    void hideOrMinimise();

    QWidget *m_form = nullptr;
    QLabel *m_usbStatus = nullptr;
    QLabel *m_usbText = nullptr;
    PhoneChooser *m_phoneChooser = nullptr;
    // waited: the phones' next listing was already waited for once.
    void installFilesOnPhones(const QString &serial, bool allPhones, const QStringList &files, bool waited);
    // Files for phones not listed wait for the first list at most this long,
    // and for a later one at most phonesRecheckMs.
    static constexpr int phonesWaitMs = 10000;
    static constexpr int phonesRecheckMs = 3000;
    bool m_phonesWaited = false;
    QLabel *m_usbTip = nullptr;
    QProgressIndicator *m_spinner = nullptr;
    QWidget *m_searchWrap = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_phonePage = nullptr;
    WebWidget *m_newsPage = nullptr;
    WebWidget *m_gamePage = nullptr;
    WebWidget *m_adsPage = nullptr;
    WebPopupDlg *m_popup = nullptr;
    FloatingWindow m_floating;
    QWidget *m_apksPage = nullptr;
    QWidget *m_appsPage = nullptr;
    PhoneUnconnectForm *m_unconnectForm = nullptr;
    PhoneConnectedForm *m_connectedForm = nullptr;
    AppInstallForm *m_installForm = nullptr;
    AppManagerPrvForm *m_appListPlaceholder = nullptr;
    AppManagerForm *m_appList = nullptr;

    TrayIcon *m_tray = nullptr;
    QNetworkAccessManager *m_menuNetwork = nullptr;
    QObject *m_shortcut = nullptr;
    QWidget *m_settingsDlg = nullptr;

    WindowDragger m_drag;
    bool m_topAllowed = true;
    bool m_exiting = false;
    bool m_driverCheckRunning = false;
    bool m_inDownloadDriver = false;
    QPointer<DownloadDriver> m_downloadDriver;
    bool m_inShowTop = false;
    bool m_inConnectionChange = false;
    int m_webPageCalls = 0;
    int m_popupAttempts = 0;
};
