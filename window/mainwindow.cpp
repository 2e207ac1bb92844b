/*
 * Builds the frameless main window (title bar, connection strip, search box and six tabs) and ties
 * it to phone tracking, settings, the install queue and the market's web pages. Construction runs
 * in a fixed order: the form first, then settings, staggered page loads, the menu-configuration
 * request and the tray, and the phone connection last. Connection reports drive the status strip,
 * raising the window, driver checks and, once exiting has begun, the floating window. Optional
 * hooks in MainWindowHooks replace settings, update checks, recommendations, shortcuts, driver
 * checks and quitting. When a hook is empty, the window's own fallback runs or nothing happens.
 */
#include "window/mainwindow.h"

#include "app/market.h"
#include "app/replylimit.h"
#include "app/settings.h"
#include "device/downloaddriver.h"
#include "device/installlocationsync.h"
#include "apps/appmanagerform.h"
#include "apps/appmanagerprvform.h"
#include "device/phone.h"
#include "device/phonechooser.h"
#include "device/phoneconnectedform.h"
#include "device/phoneproperties.h"
#include "device/phoneunconnectform.h"
#include "prefs/hotkeytext.h"
#include "downloads/appinstallform.h"
#include "downloads/appitemform.h"
#include "window/apkdrop.h"
#include "window/gamesearch.h"
#include "window/mainwindowhooks.h"
#include "downloads/webbridgehub.h"
#include "downloads/webwidget.h"
#include "widgets/suspenddlg.h"
#include "window/webpopupdlg.h"
#include "window/menubarconfig.h"
#include "window/trayicon.h"
#include "widgets/messagedlg.h"
#include "widgets/qprogressindicator.h"
#include "widgets/roundedframe.h"
#include "widgets/screenfit.h"
#include "widgets/uiresources.h"
#include "prefs/updatecheckrule.h"


#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {
// Set by the constructor and cleared by the destructor only while it still points at that window,
// so instance() returns nullptr before construction and after destruction.
MainWindow *theWindow = nullptr;

// Featured game of the last tab: its name is the tab's text.
const char *const kFeaturedGameName = "星辰物语";
// Relative to the market's base address; the third round of loadWebPage loads it into the last
// tab.
const char *const kFeaturedGamePath = "pc/game/detail.cgi?gameId=233812";
// The menu configuration is a short list; a longer answer is not one.
constexpr int menuBarReplyLimit = 64 * 1024;

// A tab page whose content scrolls when the window is shorter (or narrower)
// than the content needs, so a small screen never pushes the window past its
// edge. Returns the page; layout receives the content's layout.
QScrollArea *scrollPage(const QString &objectName, QWidget *parent, QVBoxLayout **layout)
{
    auto *page = new QScrollArea(parent);
    page->setObjectName(objectName);
    page->setFrameShape(QFrame::NoFrame);
    // Resizable content stretches to the page when it fits, so scroll bars appear only once the
    // area is smaller than the content needs.
    page->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setObjectName(objectName + QStringLiteral("Content"));
    *layout = new QVBoxLayout(content);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    // The scroll area takes ownership of the content widget.
    page->setWidget(content);
    // The window's white shows through, as on a plain page.
    page->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return page;
}

// A page with centred text; the fixed label object name lets the style sheet reach every such
// label.
QWidget *placeholderPage(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(text, page);
    label->setObjectName(QStringLiteral("placeholderLabel"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    initUiResources();
    // Set before anything else runs, so code reached during construction already finds this
    // window.
    theWindow = this;
    WindowHost::setCurrent(this);

    buildForm();
    // The app list starts behind its placeholder and the strip starts as not connected; the
    // connected form starts hidden.
    showAppListPlaceholder();
    showNotConnectedStatus();
    m_connectedForm->hide();

    setRoundedFrame(this);
    // Runs after the frame is set and after buildForm's default size, so that size is what gets
    // fitted to the screen.
    centreOnScreen();

    if (const auto &create = MainWindowHooks::instance().createSettingsDialog)
        m_settingsDlg = create(this);
    // Every save re-registers the hotkey and tells the phone a new install location.
    InstallLocationSync::attach(Settings::instance());
    connect(Settings::instance(), &Settings::saved, this, &MainWindow::registHotKey);
    // Runs after the saved connection above, so this save already reaches registHotKey.
    Settings::instance()->saveChange();
    // Starts a self-rescheduling chain that loads the three web tabs half a second apart.
    loadWebPage();
    checkVersion();
    requestMenuBarConfig();
    // Created before showTrayIcon, which dereferences it without a check.
    m_tray = new TrayIcon(this);
    showTrayIcon();

    // Needs m_installForm and m_connectedForm, both made by buildForm.
    connectInstallQueue();
    showTop();
    // Queued, so the slot runs later on the window's event loop and not inside Phone's own call.
    connect(&Phone::instance(), &Phone::signalConnectionChanged, this, &MainWindow::slotConnectionChanged,
            Qt::QueuedConnection);
    // The model arrives a moment after the connection; show it when it does.
    connect(&PhoneProperties::instance(), &PhoneProperties::changed, this,
            [this](PhoneProperties::Key key, const QString &) {
                if (key == PhoneProperties::Model)
                    updateStatusStrip();
            },
            Qt::QueuedConnection);
    // The first recommendation attempt comes 10 s after start, and only if the setting is on now;
    // timeDone reschedules itself from there.
    if (Settings::instance()->recommend)
        QTimer::singleShot(10000, this, &MainWindow::timeDone);

    startConnect();
    setAcceptDrops(true);
    // Besides the strip, this also asks the not-connected form to connect.
    showConnectingStatus();
}

MainWindow::~MainWindow()
{
    // Nothing may reach a window that is going away (saving re-registers the
    // hotkey on "the" window, for one).
    if (theWindow == this)
        theWindow = nullptr;
    // Cleared before the final save so nothing reached from it finds this window.
    WindowHost::clearCurrent(this);
    // Dropped before saveChangeDo so the last save does not re-register the hotkey on a window
    // being destroyed.
    disconnect(Settings::instance(), &Settings::saved, this, nullptr);
    Settings::instance()->saveChangeDo();
    // Phone jobs stop before the connection they use is stopped.
    if (m_installForm)
        m_installForm->stopPhoneJobs();
    Phone::instance().stopConnect();
    // Set to nullptr after deletion so trayIcon() and trayMenu() return nullptr to anything that
    // runs later.
    delete m_tray;
    m_tray = nullptr;
}

// nullptr while no window exists.
MainWindow *MainWindow::instance() { return theWindow; }

// ---- form ------------------------------------------------------------------

void MainWindow::buildForm()
{
    setObjectName(QStringLiteral("MainWindowWidget"));
    setWindowTitle(QStringLiteral("Zolvex安卓游戏助手"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/icon.ico")));
    // No system frame: the title bar's buttons and the mouse handlers below take its place.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // A starting size only; centreOnScreen shrinks it to the available screen area when needed.
    resize(980, 693);

    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("centralWidget"));
    // Lets the style sheet paint the background of a plain QWidget.
    m_form->setAttribute(Qt::WA_StyledBackground);
    m_form->setStyleSheet(resourceStyleSheet(QStringLiteral("main.qss")));
    QFont base(QStringLiteral("微软雅黑"));
    base.setPixelSize(12);
    m_form->setFont(base);
    setCentralWidget(m_form);

    auto *layout = new QVBoxLayout(m_form);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 6);
    bar->addWidget(buildStatusStrip());
    bar->addStretch();
    bar->addWidget(buildSearchBox());
    layout->addLayout(bar);

    // The tabs must exist before connectPageBridges, which connects to their tab bar, and before
    // the layout adds them.
    buildTabs();
    connectPageBridges();
    layout->addWidget(m_tabs, 1);
}

QWidget *MainWindow::buildTitleBar()
{
    auto *title = new QWidget(m_form);
    title->setObjectName(QStringLiteral("titleWidget"));
    title->setAttribute(Qt::WA_StyledBackground);
    title->setFixedHeight(64);
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(10);

    auto *icon = new QLabel(title);
    icon->setObjectName(QStringLiteral("titleIcon"));
    // Scaled down to 44 × 44 keeping its aspect ratio, so a larger source image still fits the
    // 64-pixel bar.
    icon->setPixmap(QPixmap(QStringLiteral(":/Resources/icon.png")).scaled(44, 44, Qt::KeepAspectRatio,
                                                                          Qt::SmoothTransformation));
    auto *text = new QLabel(QStringLiteral("Zolvex"), title);
    text->setObjectName(QStringLiteral("titleText"));
    auto *subtitle = new QLabel(QStringLiteral("Zolvex手机游戏助手"), title);
    subtitle->setObjectName(QStringLiteral("subtitleText"));
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    names->addStretch();
    names->addWidget(text);
    names->addWidget(subtitle);
    names->addStretch();
    row->addWidget(icon);
    row->addLayout(names);
    row->addStretch();

    auto *settingButton = new QPushButton(QIcon(QStringLiteral(":/Resources/help-settings.png")),
                                          QStringLiteral("设置"), title);
    settingButton->setObjectName(QStringLiteral("settingButton"));
    settingButton->setCursor(Qt::PointingHandCursor);
    auto *minButton = new QPushButton(title);
    minButton->setObjectName(QStringLiteral("minButton"));
    minButton->setFixedSize(28, 24);
    minButton->setToolTip(QStringLiteral("最小化"));
    auto *closeButton = new QPushButton(title);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setFixedSize(28, 24);
    closeButton->setToolTip(QStringLiteral("关闭"));
    row->addWidget(settingButton, 0, Qt::AlignTop);
    row->addWidget(minButton, 0, Qt::AlignTop);
    row->addWidget(closeButton, 0, Qt::AlignTop);

    // Goes through closeWindow, which can minimise, hide to the tray or ask first, and does not
    // always quit.
    connect(closeButton, &QPushButton::clicked, this, &MainWindow::closeWindow);
    connect(minButton, &QPushButton::clicked, this, &MainWindow::minWindow);
    connect(settingButton, &QPushButton::clicked, this, &MainWindow::settings);
    return title;
}

QWidget *MainWindow::buildStatusStrip()
{
    auto *strip = new QWidget(m_form);
    strip->setObjectName(QStringLiteral("statusWidget"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setMinimumWidth(260);
    strip->setFixedHeight(34);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(14, 2, 14, 4);
    row->setSpacing(6);
    m_usbStatus = new QLabel(strip);
    m_usbStatus->setObjectName(QStringLiteral("usbStatus"));
    m_usbStatus->setPixmap(QPixmap(QStringLiteral(":/Resources/ok.png")));
    m_spinner = new QProgressIndicator(strip);
    m_spinner->setObjectName(QStringLiteral("progressIndicator"));
    m_spinner->setMinimumSize(20, 20);
    m_spinner->setColor(QColor(68, 157, 216));
    m_usbText = new QLabel(strip);
    m_usbText->setObjectName(QStringLiteral("usbText"));
    // Shows the phone's model: text from outside, never markup.
    m_usbText->setTextFormat(Qt::PlainText);
    m_usbTip = new QLabel(strip);
    m_usbTip->setObjectName(QStringLiteral("usbTip"));
    // More than one device listed: the chooser stands where the model is.
    m_phoneChooser = new PhoneChooser(strip);
    row->addWidget(m_usbStatus);
    row->addWidget(m_spinner);
    row->addWidget(m_usbText);
    row->addWidget(m_phoneChooser);
    // Stretch factor 1 gives the tip all width the other parts leave over.
    row->addWidget(m_usbTip, 1);
    // A choice only goes to Phone; the strip changes when Phone's later reports come back.
    connect(m_phoneChooser, &PhoneChooser::phoneChosen, this,
            [](const QString &serial) { Phone::instance().choosePhone(serial); });
    // Queued like the connection reports, so the chooser updates on the window's event loop.
    connect(&Phone::instance(), &Phone::phonesChanged, this, &MainWindow::showPhones, Qt::QueuedConnection);
    return strip;
}

QWidget *MainWindow::buildSearchBox()
{
    m_searchWrap = new QWidget(m_form);
    m_searchWrap->setObjectName(QStringLiteral("searchWrapWidget"));
    m_searchWrap->setAttribute(Qt::WA_StyledBackground);
    // A fixed size, so the bar's stretch keeps the box at the right edge.
    m_searchWrap->setFixedSize(240, 28);
    auto *row = new QHBoxLayout(m_searchWrap);
    row->setContentsMargins(10, 0, 6, 0);
    auto *label = new QLabel(m_searchWrap);
    label->setObjectName(QStringLiteral("searchLabel"));
    m_searchEdit = new QLineEdit(m_searchWrap);
    m_searchEdit->setObjectName(QStringLiteral("searchEdit"));
    m_searchEdit->setPlaceholderText(QStringLiteral("查找游戏"));
    auto *button = new QPushButton(m_searchWrap);
    button->setObjectName(QStringLiteral("searchButton"));
    button->setFixedSize(20, 20);
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(label);
    row->addWidget(m_searchEdit, 1);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, &MainWindow::searchGame);
    // Return and the button both search; typing alone does nothing, because searchGameInput is
    // empty.
    connect(m_searchEdit, &QLineEdit::returnPressed, this, &MainWindow::searchGame);
    connect(m_searchEdit, &QLineEdit::textChanged, this, &MainWindow::searchGameInput);
    return m_searchWrap;
}

void MainWindow::buildTabs()
{
    m_tabs = new QTabWidget(m_form);
    m_tabs->setObjectName(QStringLiteral("mainTabWidget"));
    m_tabs->setDocumentMode(true);

    QVBoxLayout *phoneLayout = nullptr;
    m_phonePage = scrollPage(QStringLiteral("phone"), m_tabs, &phoneLayout);
    // Parented to the scroll page's content widget, the widget that holds the layout.
    m_unconnectForm = new PhoneUnconnectForm(phoneLayout->parentWidget());
    m_connectedForm = new PhoneConnectedForm(phoneLayout->parentWidget());
    phoneLayout->addWidget(m_unconnectForm);
    phoneLayout->addWidget(m_connectedForm);

    m_newsPage = new WebWidget(m_tabs);
    m_newsPage->setObjectName(QStringLiteral("news"));
    m_gamePage = new WebWidget(m_tabs);
    m_gamePage->setObjectName(QStringLiteral("game"));
    QVBoxLayout *apksLayout = nullptr;
    m_apksPage = scrollPage(QStringLiteral("apks"), m_tabs, &apksLayout);
    m_installForm = new AppInstallForm(apksLayout->parentWidget());
    apksLayout->addWidget(m_installForm);
    QVBoxLayout *appsLayout = nullptr;
    m_appsPage = scrollPage(QStringLiteral("apps"), m_tabs, &appsLayout);
    m_appListPlaceholder = new AppManagerPrvForm(appsLayout->parentWidget());
    m_appList = new AppManagerForm(appsLayout->parentWidget());
    // Placeholder at index 0 and list at index 1 in the same layout; showAppListPlaceholder and
    // gotAllApps switch which one is visible.
    appsLayout->insertWidget(0, m_appListPlaceholder);
    appsLayout->insertWidget(1, m_appList);
    connect(m_appList, &AppManagerForm::prvGotApps, m_appListPlaceholder, &AppManagerPrvForm::prvGotApps);
    connect(m_appList, &AppManagerForm::placeholderWanted, this, &MainWindow::showAppListPlaceholder);
    connect(m_appList, &AppManagerForm::listShown, this, &MainWindow::gotAllApps);
    connect(m_appList, &AppManagerForm::openInGameView, this, &MainWindow::openInGameView);
    connect(m_appList, &AppManagerForm::updateApp, this, &MainWindow::updateApp);
    // qOverload picks the App overload out of the two networkInstall slots.
    connect(m_appList, &AppManagerForm::netInstall, this, qOverload<App>(&MainWindow::networkInstall));
    // Each dropped path goes out as its own fileDropped, the same signal a drop on the window
    // sends.
    connect(m_appList, &AppManagerForm::fileDropped, this, [this](const QStringList &paths) {
        for (const QString &path : paths)
            emit fileDropped(path);
    });
    m_adsPage = new WebWidget(m_tabs);
    m_adsPage->setObjectName(QStringLiteral("ads"));

    // Tab order here is phone, news, game, installs, apps, featured; showPage uses its own
    // numbering.
    m_tabs->addTab(m_phonePage, QStringLiteral("我的手机"));
    m_tabs->addTab(m_newsPage, QStringLiteral("新闻资讯"));
    m_tabs->addTab(m_gamePage, QStringLiteral("游戏推荐"));
    m_tabs->addTab(m_apksPage, QStringLiteral("安装任务"));
    m_tabs->addTab(m_appsPage, QStringLiteral("应用管理"));
    m_tabs->addTab(m_adsPage, QString::fromUtf8(kFeaturedGameName));
}

QWidget *MainWindow::page(const QString &objectName) const
{
    // Searches the six pages by object name ("phone", "news", "game", "apks", "apps", "ads"); a
    // page removed from the tabs is still found.
    for (QWidget *w : {m_phonePage, static_cast<QWidget *>(m_newsPage), static_cast<QWidget *>(m_gamePage),
                       m_apksPage, m_appsPage, static_cast<QWidget *>(m_adsPage)}) {
        if (w->objectName() == objectName)
            return w;
    }
    return nullptr;
}

WebWidget *MainWindow::marketPage(const QString &objectName) const
{
    // nullptr for unknown names and for the non-web pages, e.g. "phone" gives nullptr.
    return qobject_cast<WebWidget *>(page(objectName));
}

void MainWindow::connectPageBridges()
{
    // Views that the connected form creates later are bridged web views.
    PhoneConnectedForm::setHotViewFactory([](QWidget *parent) { return WebWidget::createBridgedView(parent, false); });
    WebBridgeHub &hub = WebBridgeHub::instance();
    connect(&hub, &WebBridgeHub::netInstall, this, qOverload<App>(&MainWindow::networkInstall));
    connect(&hub, &WebBridgeHub::openInGamePage, this, &MainWindow::openInGameView);
    connect(&hub, &WebBridgeHub::cancelTopRequested, this, &MainWindow::cancelTop);
    connect(&hub, &WebBridgeHub::showTopRequested, this, &MainWindow::showTop);
    // A click on the tab already shown takes its page back to where it started.
    connect(m_tabs->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
        // Only a click on the current tab resets its page; a click that switches tabs does nothing
        // more.
        if (index != m_tabs->currentIndex())
            return;
        if (auto *web = qobject_cast<WebWidget *>(m_tabs->widget(index)))
            web->goHome();
    });
}

void MainWindow::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen the geometry stays as it is.
    if (!screen)
        return;
    // A panel or a small screen must not hide the bottom of the window (its
    // buttons): the window takes at most the available area, the pages scroll.
    setGeometry(fittedWindowGeometry(size(), screen->availableGeometry()));
}

// ---- dragging ----------------------------------------------------------------

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // Press and move go to m_drag so the frameless window can be moved by dragging it; the base
    // handlers still run afterwards.
    m_drag.press(this, event->globalPosition().toPoint());
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QMainWindow::mouseMoveEvent(event);
}

// ---- pages -------------------------------------------------------------------

void MainWindow::showPage(int n)
{
    QWidget *target = nullptr;
    // Numbers are not tab indexes: 0 phone, 2 news, 3 game, 4 featured, 5 installs. Any other
    // value, including 1, leaves the tabs unchanged.
    switch (n) {
    case 0: target = m_phonePage; break;
    case 2: target = m_newsPage; break;
    case 3: target = m_gamePage; break;
    case 4: target = m_adsPage; break;
    case 5: target = m_apksPage; break;
    default: return;
    }
    // A page the market switched off is no longer a tab; then nothing changes.
    if (m_tabs->indexOf(target) >= 0)
        m_tabs->setCurrentWidget(target);
}

void MainWindow::showInstalledApps()
{
    showWindow();
    m_tabs->setCurrentWidget(m_appsPage);
}

void MainWindow::open(QString href)
{
    openInGameView(href);
}

void MainWindow::openInGameView(const QString &url)
{
    // The page loads even when its tab was removed; then showPage leaves the current tab as it is.
    m_gamePage->load(QUrl(url));
    showPage(3);
}

void MainWindow::loadWebPage()
{
    // Each call below 5 schedules the next one 500 ms later. Trace from the constructor: calls 0
    // to 5 run at 0, 0.5, 1.0, 1.5, 2.0 and 2.5 s. Calls 1, 2 and 3 load news, game and featured
    // pages, and call 5 schedules nothing, which ends the chain.
    if (m_webPageCalls < 5)
        QTimer::singleShot(500, this, &MainWindow::loadWebPage);
    switch (m_webPageCalls) {
    case 1: m_newsPage->load(QUrl(marketUrl(QStringLiteral("pc/article/list.cgi")))); break;
    case 2: m_gamePage->load(QUrl(marketUrl(QStringLiteral("pc/game/recommended.cgi")))); break;
    case 3: m_adsPage->load(QUrl(marketUrl(QString::fromLatin1(kFeaturedGamePath)))); break;
    default: break;
    }
    ++m_webPageCalls;
}

void MainWindow::searchGame()
{
    const QString text = gameSearchText(m_searchEdit->text());
    // The check is made after trimming to 30 characters; text made only of spaces is not empty and
    // is still searched.
    if (text.isEmpty()) {
        MessageDlg dlg(this);
        dlg.setMessage(QStringLiteral("请输入搜索内容"));
        dlg.hideCancelButton();
        dlg.setModal(true);
        dlg.exec();
        return;
    }
    // FullyEncoded keeps the percent-encoding when the URL is turned into a string and parsed back
    // in openInGameView.
    openInGameView(gameSearchUrl(marketUrl(QString()), text).toString(QUrl::FullyEncoded));
}

void MainWindow::searchGameInput(QString) {}

void MainWindow::showAppListPlaceholder()
{
    m_appList->hide();
    // Hides the list and restarts the placeholder; gotAllApps reverses both once a list is ready.
    m_appListPlaceholder->start();
}

void MainWindow::gotAllApps()
{
    // A list that arrives while no phone is connected stays hidden behind the placeholder.
    if (!Phone::instance().isConnected())
        return;
    m_appListPlaceholder->stop();
    m_appList->show();
}

void MainWindow::connectInstallQueue()
{
    // Every drop, network install and update from the window or the app list ends up in the
    // install form; allInstalled comes back to installedAll.
    connect(this, &MainWindow::fileDropped, m_installForm, qOverload<QString>(&AppInstallForm::fileDropped));
    connect(this, qOverload<QString>(&MainWindow::netInstall), m_installForm,
            qOverload<QString>(&AppInstallForm::netInstall));
    connect(this, qOverload<App>(&MainWindow::netInstall), m_installForm, qOverload<App>(&AppInstallForm::netInstall));
    connect(this, &MainWindow::updateApp, m_installForm, &AppInstallForm::updateApp);
    connect(m_connectedForm, &PhoneConnectedForm::hotDownload, m_installForm, &AppInstallForm::hotDownload);
    connect(m_connectedForm, &PhoneConnectedForm::phoneInfoShown, m_installForm, &AppInstallForm::phoneModelRead);
    connect(m_installForm, &AppInstallForm::allInstalled, this, &MainWindow::installedAll);
}

void MainWindow::installedAll()
{
    // A hook, if set, replaces the list's own refresh.
    if (const auto &refresh = MainWindowHooks::instance().refreshAppList)
        refresh();
    else
        m_appList->refresh();
    m_connectedForm->showPhoneInfo();
}

// Both overloads only re-emit; connectInstallQueue routes the signals to the install form.
void MainWindow::networkInstall(QString href) { emit netInstall(href); }
void MainWindow::networkInstall(App app) { emit netInstall(app); }

// ---- menu configuration --------------------------------------------------------

void MainWindow::requestMenuBarConfig()
{
    // The manager is parented to the window; each finished reply goes to checkShowFinish.
    m_menuNetwork = new QNetworkAccessManager(this);
    connect(m_menuNetwork, &QNetworkAccessManager::finished, this, &MainWindow::checkShowFinish);
    QNetworkRequest request =
        marketRequest(marketUrl(QStringLiteral("webservice/rest/1.0/market/recommendations/PC_CLIENT_MENU_BAR")));
    // A transfer that stalls for 30 s fails and leaves the window as built.
    request.setTransferTimeout(30000);
    // Caps the answer at 64 KiB; replyOverLimit reports whether that cap was reached.
    limitReply(m_menuNetwork->get(request), menuBarReplyLimit);
}

void MainWindow::checkShowFinish(QNetworkReply *reply)
{
    if (!reply)
        return;
    // Scheduled before any early return, so every reply is freed.
    reply->deleteLater();
    // Over-limit answers are logged on their own and never parsed.
    if (replyOverLimit(reply)) {
        qWarning("menu configuration answer longer than %d bytes; the window stays as built", menuBarReplyLimit);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "menu configuration request failed:" << reply->errorString();
        return;
    }
    applyMenuBarConfig(reply->readAll());
}

void MainWindow::applyMenuBarConfig(const QByteArray &body)
{
    const MenuBarConfig config = parseMenuBarConfig(body);
    // An unreadable answer is logged with its first 200 bytes and changes nothing.
    if (!config.valid) {
        qDebug() << "menu configuration not readable:" << body.left(200);
        return;
    }
    // Each tab is removed only while it is still present. removeTab keeps the page widget alive,
    // so page() and the loaders still reach it.
    if (config.removeGameTab && m_tabs->indexOf(m_gamePage) >= 0)
        m_tabs->removeTab(m_tabs->indexOf(m_gamePage));
    if (config.hideSearch)
        m_searchWrap->hide();
    if (config.removeAppsTab && m_tabs->indexOf(m_appsPage) >= 0)
        m_tabs->removeTab(m_tabs->indexOf(m_appsPage));
}

// ---- update check, pop-up, hotkey, settings ------------------------------------

void MainWindow::checkVersion()
{
    Settings *s = Settings::instance();
    // The date of the last check is kept under "checkUpdateVersion"; neverCheckedDate() stands in
    // when it was never saved.
    const QDate last = s->value(QStringLiteral("checkUpdateVersion"), neverCheckedDate()).toDate();
    const QDate today = QDate::currentDate();
    if (!updateCheckDue(last, today, s->update_check, s->updateTipDay))
        return;
    // Saved before the hook runs, so a check that fails still counts for today.
    s->setValue(QStringLiteral("checkUpdateVersion"), today);
    qDebug() << "update check due, last check" << last.toString(Qt::ISODate);
    // Without a hook, nothing checks for updates.
    if (const auto &start = MainWindowHooks::instance().startUpdateCheck)
        start(this);
}

void MainWindow::timeDone()
{
    // Counts attempts. While recommendationDue refuses, it retries every 10 s without end.
    ++m_popupAttempts;
    if (!recommendationDue(m_popupAttempts, Phone::instance().isConnected())) {
        QTimer::singleShot(10000, this, &MainWindow::timeDone);
        return;
    }
    // Checked again, because the setting may have been turned off since the timer started.
    if (!Settings::instance()->recommend)
        return;
    if (const auto &show = MainWindowHooks::instance().showRecommendation)
        show(this);
    else
        showRecommendation();
}

void MainWindow::showRecommendation()
{
    // While m_popup holds a pop-up, later calls do nothing.
    if (m_popup)
        return;
    m_popup = new WebPopupDlg(this);
    m_popup->showTip();
}

void MainWindow::registHotKey()
{
    const QString key = Settings::instance()->hotKey;
    // An empty key leaves any earlier shortcut in place. Otherwise the old one is deleted before a
    // new one is made, and without a hook none remains.
    if (key.isEmpty())
        return;
    delete m_shortcut;
    m_shortcut = nullptr;
    const auto &create = MainWindowHooks::instance().createShortcut;
    if (!create)
        return;
    m_shortcut = create(hotKeySequence(key), this);
    if (m_shortcut)
        connect(m_shortcut, SIGNAL(activated()), this, SLOT(screenSave()));
}

void MainWindow::screenSave()
{
    // The hotkey works from anywhere: no save dialog, the picture goes to the screenshot folder.
    m_connectedForm->screenshotToFolder();
}

void MainWindow::settings()
{
    // Cleared while the dialog is shown, so a showTop run meanwhile (for example during a modal
    // hook) does not set stay-on-top over it.
    m_topAllowed = false;
    if (m_settingsDlg) {
        m_settingsDlg->show();
        m_settingsDlg->raise();
        m_settingsDlg->activateWindow();
    } else if (const auto &show = MainWindowHooks::instance().showSettings) {
        show(this);
    }
    m_topAllowed = true;
}

// ---- connection ------------------------------------------------------------------

void MainWindow::startConnect()
{
    Phone::instance().startConnect();
}

void MainWindow::slotConnectionChanged(PhoneStatus status)
{
    // Drops a report that arrives while another is still being handled.
    if (m_inConnectionChange)
        return;
    m_inConnectionChange = true;
    // Connected and not exiting raises the window; once exiting has begun, the report goes to the
    // floating window.
    if (Phone::instance().isConnected()) {
        if (!m_exiting) {
            showTop();
        } else {
            m_floating.phoneReportOnExit();
        }
    }
    // No device starts a driver check; the strip is refreshed for every report.
    if (status == NO_DEVICE)
        checkDevice();
    updateStatusStrip();
    m_inConnectionChange = false;
}

void MainWindow::showPhones()
{
    m_phoneChooser->setPhones(Phone::instance().phones());
    // The model label is visible exactly when the chooser is hidden, so only one of the two stands
    // in the strip.
    m_usbText->setVisible(m_phoneChooser->isHidden());
}

void MainWindow::installFilesOnPhones(const QString &serial, bool allPhones, const QStringList &files)
{
    installFilesOnPhones(serial, allPhones, files, false);
}

void MainWindow::installFilesOnPhones(const QString &serial, bool allPhones, const QStringList &files, bool waited)
{
    qDebug() << "install on phones:" << (allPhones ? QStringLiteral("all") : serial) << files;
    if (files.isEmpty())
        return;
    Phone &phone = Phone::instance();
    QString error;
    // Fills error when there are no targets; the dialog below shows that text.
    const QList<PhoneHandle> targets = phone.phones().installTargets(serial, allPhones, &error);
    // The sender found the phones with adb a moment ago: just started, or
    // while the adb server restarts, the tracking may not list them yet. The
    // files wait for its next report (or a short while) before the request
    // is refused.
    if (targets.isEmpty() && !waited) {
        // The long wait is used once per window, and only while Phone lists no phones at all;
        // every other case uses the short recheck. Example: at start with nothing listed, the
        // files wait up to phonesWaitMs or until the next phonesChanged.
        const int waitMs = (phone.phones().count() == 0 && !m_phonesWaited) ? phonesWaitMs : phonesRecheckMs;
        m_phonesWaited = true;
        auto *wait = new QTimer(this);
        wait->setSingleShot(true);
        // Shared so that decide can disconnect a connection made after decide itself was created.
        auto listed = std::make_shared<QMetaObject::Connection>();
        auto done = std::make_shared<bool>(false);
        auto decide = [this, wait, listed, done, serial, allPhones, files] {
            // Both the report and the timer call decide; the shared flag lets only the first of
            // them go on.
            if (*done)
                return;
            *done = true;
            disconnect(*listed);
            wait->stop();
            // Deleted later because decide may be running inside the timer's own signal.
            wait->deleteLater();
            // Tries once more with waited set, so a second miss shows the error and does not wait
            // again.
            installFilesOnPhones(serial, allPhones, files, true);
        };
        *listed = connect(&phone, &Phone::phonesChanged, wait, decide, Qt::QueuedConnection);
        connect(wait, &QTimer::timeout, wait, decide);
        wait->start(waitMs);
        return;
    }
    if (targets.isEmpty()) {
        showTop();
        // Not modal and deleted when closed, so the caller is never blocked.
        auto *dlg = new MessageDlg(this);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setMessage(error);
        dlg->hideCancelButton();
        dlg->show();
        return;
    }
    // One row per file and phone; each row installs on its own phone.
    m_installForm->installFilesOn(files, targets);
    // Raises the window after the rows are queued; showTop only brings it forward while a phone is
    // connected.
    showTop();
}

void MainWindow::updateStatusStrip()
{
    if (Phone::instance().isConnected())
        showConnectedStatus();
    else
        showNotConnectedStatus();
}

void MainWindow::showNotConnectedStatus()
{
    m_usbStatus->hide();
    // A translation key; the shown text comes from the installed translator.
    m_usbText->setText(tr("connect_phone"));
    m_spinner->stopAnimation();
    m_spinner->hide();
}

void MainWindow::showConnectedStatus()
{
    m_usbStatus->show();
    // May be empty until PhoneProperties reports the model; the constructor's Model handler calls
    // updateStatusStrip again then.
    m_usbText->setText(PhoneProperties::instance().model());
    m_spinner->stopAnimation();
    m_spinner->hide();
}

void MainWindow::showConnectingStatus()
{
    m_spinner->show();
    m_spinner->startAnimation();
    m_usbStatus->hide();
    m_usbText->setText(QStringLiteral("正在连接手机..."));
    m_unconnectForm->connectPhone();
}

QString MainWindow::statusText() const { return m_usbText->text(); }

// ---- drivers ---------------------------------------------------------------------

void MainWindow::checkDevice()
{
    // Only one check runs at a time; checkOver clears the flag.
    if (m_driverCheckRunning)
        return;
    m_driverCheckRunning = true;
    const auto &start = MainWindowHooks::instance().startDriverCheck;
    // Starts only without a connection, with a hook set and with no driver download held.
    if (!Phone::instance().isConnected() && start && !m_downloadDriver) {
        showConnectingStatus();
        QPointer<MainWindow> self(this);
        // The QPointer stops the callback from reaching a destroyed window, and the queued call
        // runs checkOver later on the window's thread; it is invoked by name, so checkOver must
        // stay invokable.
        start(this, [self] {
            if (self)
                QMetaObject::invokeMethod(self, "checkOver", Qt::QueuedConnection);
        });
        return;
    }
    // Nothing was started, so nothing will report back.
    m_driverCheckRunning = false;
}

void MainWindow::checkOver() { m_driverCheckRunning = false; }

void MainWindow::downloadDriver(QString hid)
{
    // m_downloadDriver stays set until deleteDownLoadDo, so a held download blocks both new
    // downloads and driver checks.
    if (m_inDownloadDriver || Phone::instance().isConnected() || m_downloadDriver)
        return;
    m_inDownloadDriver = true;
    m_downloadDriver = new DownloadDriver;
    // over leads to driverInstalled, which frees the downloader 10 s later.
    connect(m_downloadDriver, &DownloadDriver::over, this, &MainWindow::driverInstalled);
    connect(m_downloadDriver, &DownloadDriver::notice, this, [this](const QString &text) {
        auto *dlg = new MessageDlg(this);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setMessage(text);
        dlg->hideCancelButton();
        dlg->show();
    });
    m_downloadDriver->begin(hid);
    m_inDownloadDriver = false;
}

DownloadDriver *MainWindow::driverDownload() const { return m_downloadDriver; }

void MainWindow::driverInstalled()
{
    showTop();
    // Only after this deletion can downloadDriver and checkDevice start again.
    QTimer::singleShot(10000, this, &MainWindow::deleteDownLoadDo);
}

void MainWindow::deleteDownLoadDo()
{
    delete m_downloadDriver;
    m_downloadDriver = nullptr;
}

// ---- showing, hiding, closing ------------------------------------------------------

void MainWindow::setStayOnTop(bool on)
{
    // No change means no work; changing the flag re-creates the native window.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    const bool wasVisible = isVisible();
    // Changing a flag re-creates the native window; keep its geometry.
    const QRect geometry = this->geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    setGeometry(geometry);
    // A flag change hides the widget, so it is shown again only if it was visible before.
    if (wasVisible)
        show();
}

void MainWindow::showTop()
{
    // Guards against a nested call while the window is being shown.
    if (m_inShowTop)
        return;
    m_inShowTop = true;
    showNormal();
    // Without a connection the window is only restored: it is not raised and its stay-on-top state
    // stays as it is.
    if (Phone::instance().isConnected()) {
        setStayOnTop(Settings::instance()->showTop && m_topAllowed);
        raise();
        activateWindow();
    }
    m_inShowTop = false;
}

void MainWindow::showWindow() { showTop(); }

void MainWindow::cancelTop()
{
    setStayOnTop(false);
}

void MainWindow::minWindow()
{
    showMinimized();
}

bool MainWindow::canHideToTray() const
{
    // Needs both this program's tray icon and a system tray to hold it.
    return trayIcon() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::hideOrMinimise()
{
    // Hidden without a tray icon, the program would run on with nothing on
    // screen to bring it back: then it only goes to the taskbar.
    if (canHideToTray()) {
        hide();
        trayIcon()->setVisible(true);
    } else {
        showMinimized();
    }
}

void MainWindow::closeWindow()
{
    // With minimise-on-exit set, the close button only hides or minimises.
    if (Settings::instance()->minExit) {
        hideOrMinimise();
        return;
    }
    const auto &running = MainWindowHooks::instance().installQueueRunning;
    // Installs that are still running, by the hook or by the form, ask before quitting.
    if ((running && running()) || m_installForm->isRunning()) {
        askBeforeQuitting(QStringLiteral("正在安装游戏,是否退出?"));
        return;
    }
    quitUnlessTasksWait();
}

int MainWindow::unfinishedInstalls() const
{
    // A hook's count replaces the rows of the installing list; without that list the count is 0.
    if (const auto &count = MainWindowHooks::instance().unfinishedInstalls)
        return count();
    return m_installForm->installingList() ? m_installForm->installingList()->rowCount() : 0;
}

void MainWindow::quitUnlessTasksWait()
{
    // The user asked to be told about install tasks left behind on exit.
    const int left = Settings::instance()->unInstallOver ? unfinishedInstalls() : 0;
    if (left > 0) {
        askBeforeQuitting(QStringLiteral("还有%1个未完成的安装任务,是否退出?").arg(left));
        return;
    }
    closeWindowSure();
}

void MainWindow::askBeforeQuitting(const QString &question)
{
    // No parent and deleted when closed; only ok quits, and cancelling changes nothing.
    auto *dlg = new MessageDlg;
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setMessage(question);
    connect(dlg, &Dialog::ok, this, &MainWindow::closeWindowSure);
    dlg->show();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Accepts once exiting has begun or when minimise-on-exit is off; otherwise the window hides
    // and the close is ignored.
    if (m_exiting || !Settings::instance()->minExit) {
        event->accept();
        return;
    }
    hideOrMinimise();
    event->ignore();
}

void MainWindow::closeWindowSure()
{
    // Set first, so closeEvent accepts and later connection reports go to the floating window.
    m_exiting = true;
    hide();
    if (m_tray)
        m_tray->hide();
    // Phone jobs stop before the connection, in the same order as in the destructor.
    if (m_installForm)
        m_installForm->stopPhoneJobs();
    Phone::instance().stopConnect();
    quitApplication();
}

void MainWindow::exit()
{
    quitApplication();
}

void MainWindow::quitApplication()
{
    // A hook replaces the exit; without one, QCoreApplication::exit(0) makes the running event
    // loop return 0.
    if (const auto &quit = MainWindowHooks::instance().quitApplication)
        quit(0);
    else
        QCoreApplication::exit(0);
}

// ---- tray ----------------------------------------------------------------------------

void MainWindow::showTrayIcon()
{
    m_tray->show();
}

QSystemTrayIcon *MainWindow::trayIcon() const { return m_tray ? m_tray->icon() : nullptr; }

QMenu *MainWindow::trayMenu() const { return m_tray ? m_tray->menu() : nullptr; }

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A single click (Trigger) or a double click restores the window.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showTop();
}

// ---- files -------------------------------------------------------------------------

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Entering accepts any drag; dragMoveEvent and dropEvent decide what counts.
    event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData() && isApkDragText(event->mimeData()->text()))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    if (!event->mimeData())
        return;
    // Only the APK files that droppedApkFiles takes out of the URLs reach the queue.
    for (const QString &path : droppedApkFiles(event->mimeData()->urls()))
        emit fileDropped(path);
}

void MainWindow::installFiles(const QStringList &files)
{
    qDebug() << "program open installAppFiles:" << files;
    // An empty list neither queues nor raises the window.
    if (files.isEmpty())
        return;
    for (const QString &f : files)
        emit fileDropped(f);
    showTop();
}
