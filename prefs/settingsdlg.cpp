/*
 * Builds and runs the frameless settings dialog. Four page buttons switch a QStackedWidget, and
 * most controls write their option straight into the Settings or DownloadSettings singletons when
 * clicked, usually saving at once. The constructor builds the form, loads the option states into
 * it, checks the stored folders, creates the hotkey field inside its host widget, connects
 * everything and requests the release history. The update button hands off to UpdateApplication
 * and shows a spinner until updateState or cancelUpdate arrives. The history reply is capped in
 * size and idle time, parsed by parseReleaseHistory and shown on the update page.
 */
#include "prefs/settingsdlg.h"

#include "app/replylimit.h"

#include "app/downloadsettings.h"
#include "app/market.h"
#include "widgets/openfolder.h"
#include "app/settings.h"
#include "platform/globalshortcut.h"
#include "prefs/foldercheck.h"
#include "prefs/qsingleshortcut.h"
#include "prefs/releasehistory.h"
#include "prefs/updateapplication.h"
#include "widgets/dialogchrome.h"
#include "widgets/messagedlg.h"
#include "widgets/qprogressindicator.h"
#include "platform/apkassociation.h"
#include "platform/autostart.h"
#include "widgets/folderopening.h"
#include "widgets/pathfield.h"
#include "widgets/roundedframe.h"
#include "widgets/screenfit.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QDebug>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
// Stylesheets for the page buttons: showPage gives the first to the current page's button and the
// second to every other one.
const char *const selectedPageStyle = "background-color:#ECF3F9;border-left:2px solid #AED5EB;"
                                      "border-top:2px solid #AED5EB;border-bottom:2px solid #AED5EB;";
const char *const otherPageStyle = "background-color:rgba(0,0,0,0);font-weight:bold;color:#488EB0;";
// The history is a short list; more than this is not a history.
constexpr qint64 maxHistoryBytes = 1 << 20;
// Set as the request's transfer timeout, so a history transfer that exchanges no data for 30000 ms
// is aborted.
constexpr int historyRequestLimitMs = 30000;

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // PlainText keeps label texts, including blocker messages taken from other modules, from being
    // read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

template <typename T>
T *named(T *widget, const QString &objectName)
{
    // The same pointer is handed back, so a widget can be created, named and stored in one
    // expression.
    widget->setObjectName(objectName);
    return widget;
}

QGroupBox *section(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    // The group box gets a QVBoxLayout, so callers can cast layout() to QVBoxLayout when adding a
    // nested layout.
    new QVBoxLayout(box);
    return box;
}
} // namespace

SettingsDlg::SettingsDlg(QWidget *parent)
    : QDialog(parent)
    , m_update(new UpdateApplication(this))
    , m_network(new QNetworkAccessManager(this))
{
    buildForm();
    // The dialog draws no system frame; mousePressEvent and mouseMoveEvent move it instead.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // loadOptions needs the controls that buildForm created, so the order of these calls matters.
    loadOptions();

    // The stored folders are checked at once. A folder that cannot be written raises a notice
    // while the dialog is still being built, placed by showNotice for a dialog not yet on screen,
    // and the field is left empty.
    m_downloadPath->setPath(checkFolder(DownloadSettings::instance()->downloadPath));
    m_imageSavePath->setPath(checkFolder(DownloadSettings::instance()->imagePath));

    Settings *s = Settings::instance();
    // The labels keep their texts from buildUpdatePage unless the settings hold a stored time or
    // version.
    if (!s->updateTime.isEmpty())
        m_updateTime->setText(s->updateTime);
    if (!s->updateVersion.isEmpty())
        m_updateVersion->setText(s->updateVersion);

    // m_hotKeyHost exists only after buildForm, so the shortcut field is created here, where it
    // fills its host.
    m_shortcut = new QSingleShortcut(m_hotKeyHost, s->hotKey);
    connect(m_shortcut, &QSingleShortcut::updateKey, this, &SettingsDlg::updateKey);

    connectControls();
    connect(m_update, &UpdateApplication::updateState, this, qOverload<bool>(&SettingsDlg::updateVersion));
    connect(m_update, &UpdateApplication::cancelUpdate, this, &SettingsDlg::cancelUpdate);
    // showPage(0) also styles the page buttons, which have no style before this call.
    showPage(0);
    // The history answer arrives later and may replace the time and version labels set above.
    requestHistory();
}

// ---- form ------------------------------------------------------------------------

void SettingsDlg::buildForm()
{
    QPushButton *close = nullptr;
    QLabel *caption = nullptr;
    // setupDialogFrame hands back its close button and caption through the two pointers.
    QVBoxLayout *outer = setupDialogFrame(this, QStringLiteral("SettingsDialog"), QStringLiteral("设置"), 620, 460,
                                          &close, &caption);
    caption->setText(windowTitle());
    connect(close, &QPushButton::clicked, this, &SettingsDlg::closeDlg);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 4, 12, 0);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // Names, texts and pages share one index order, which showPage and the page buttons' slots
    // depend on: index 3 is the update page.
    const char *names[4] = {"basePage", "systemPage", "hotPage", "updatePage"};
    const QString texts[4] = {QStringLiteral("基本设置"), QStringLiteral("系统设置"), QStringLiteral("屏幕设置"),
                              QStringLiteral("更新日志")};
    for (int i = 0; i < 4; ++i) {
        m_pageButtons[i] = named(new QPushButton(texts[i], this), QLatin1String(names[i]));
        m_pageButtons[i]->setFixedSize(110, 36);
        m_pageButtons[i]->setCursor(Qt::PointingHandCursor);
        column->addWidget(m_pageButtons[i]);
    }
    column->addStretch();
    row->addLayout(column);

    m_pages = named(new QStackedWidget(this), QStringLiteral("stackedWidget"));
    // The order of addWidget gives stack indexes 0 to 3, matching the button order.
    m_pages->addWidget(buildBasePage());
    m_pages->addWidget(buildSystemPage());
    m_pages->addWidget(buildHotPage());
    m_pages->addWidget(buildUpdatePage());
    row->addWidget(m_pages, 1);
    outer->addLayout(row, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 6, 16, 12);
    buttons->addStretch();
    QPushButton *done = makeDialogButton(this, QStringLiteral("关闭"), QStringLiteral("closeButton2"), true);
    connect(done, &QPushButton::clicked, this, &SettingsDlg::closeDlg);
    buttons->addWidget(done);
    outer->addLayout(buttons);
    setRoundedFrame(this);
}

QWidget *SettingsDlg::buildBasePage()
{
    auto *page = named(new QWidget(this), QStringLiteral("pageBase"));
    auto *layout = new QVBoxLayout(page);

    QGroupBox *start = section(QStringLiteral("启动设置"), page);
    m_systemRun = named(new QCheckBox(QStringLiteral("开机自动启动"), start), QStringLiteral("SystemRun"));
    m_showTop = named(new QCheckBox(QStringLiteral("窗口始终保持在最前"), start), QStringLiteral("ShowTop"));
    start->layout()->addWidget(m_systemRun);
    start->layout()->addWidget(m_showTop);
    // Created with start as parent, but adding it to the page layout at the end places it below
    // the download section.
    m_integrationNote = plainLabel(QString(), QStringLiteral("labelIntegrationNote"), start);
    m_integrationNote->setWordWrap(true);
    m_integrationNote->setStyleSheet(QStringLiteral("color:#C0392B;"));
    m_integrationNote->hide();

    QGroupBox *install = section(QStringLiteral("安装设置"), page);
    m_installPhone = named(new QRadioButton(QStringLiteral("优先安装到手机内存"), install), QStringLiteral("InstallPhone"));
    m_installSD = named(new QRadioButton(QStringLiteral("优先安装到SD卡"), install), QStringLiteral("InstallSD"));
    m_oneKey = named(new QCheckBox(QStringLiteral("支持从网页一键安装到手机"), install), QStringLiteral("OneKey"));
    m_related = named(new QCheckBox(QStringLiteral("关联APK文件"), install), QStringLiteral("Related"));
    for (QWidget *w : {static_cast<QWidget *>(m_installPhone), static_cast<QWidget *>(m_installSD),
                       static_cast<QWidget *>(m_oneKey), static_cast<QWidget *>(m_related)})
        install->layout()->addWidget(w);

    QGroupBox *download = section(QStringLiteral("下载设置"), page);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(plainLabel(QStringLiteral("文件下载路径"), QStringLiteral("labelDownloadPath"), download));
    m_downloadPath = named(new PathField(download), QStringLiteral("DownloadPathEdit"));
    pathRow->addWidget(m_downloadPath, 1);
    auto *choose = named(new QPushButton(QStringLiteral("更改"), download), QStringLiteral("setDownloadPath"));
    auto *open = named(new QPushButton(QStringLiteral("打开"), download), QStringLiteral("openDownloadPath"));
    pathRow->addWidget(choose);
    pathRow->addWidget(open);
    // The cast holds because section always gives its group box a QVBoxLayout.
    static_cast<QVBoxLayout *>(download->layout())->addLayout(pathRow);
    connect(choose, &QPushButton::clicked, this, &SettingsDlg::DownloadPath);
    connect(open, &QPushButton::clicked, this, &SettingsDlg::openDownloadPath);

    layout->addWidget(start);
    layout->addWidget(install);
    layout->addWidget(download);
    layout->addWidget(m_integrationNote);
    layout->addStretch();
    return page;
}

QWidget *SettingsDlg::buildSystemPage()
{
    auto *page = named(new QWidget(this), QStringLiteral("pageSystem"));
    auto *layout = new QVBoxLayout(page);

    QGroupBox *tips = section(QStringLiteral("消息提示"), page);
    m_recommend = named(new QCheckBox(QStringLiteral("接收推荐窗口"), tips), QStringLiteral("recommend"));
    m_unInstallOver = named(new QCheckBox(QStringLiteral("退出助手时提示有未完成的安装任务"), tips),
                            QStringLiteral("UnInstallOver"));
    m_showUpdateNumber = named(new QCheckBox(QStringLiteral("在主窗口显示可升级的数字提示"), tips),
                               QStringLiteral("ShowUpdateNumber"));
    m_suspendSupperd = named(new QCheckBox(QStringLiteral("手机连接成功后显示悬浮窗"), tips),
                             QStringLiteral("SuspendSupperd"));
    for (QWidget *w : {static_cast<QWidget *>(m_recommend), static_cast<QWidget *>(m_unInstallOver),
                       static_cast<QWidget *>(m_showUpdateNumber), static_cast<QWidget *>(m_suspendSupperd)})
        tips->layout()->addWidget(w);

    QGroupBox *closing = section(QStringLiteral("关闭面板"), page);
    m_minExit = named(new QRadioButton(QStringLiteral("退出程序"), closing), QStringLiteral("minExit"));
    m_minNoExit = named(new QRadioButton(QStringLiteral("最小化到通知栏,不退出程序"), closing), QStringLiteral("minNoExit"));
    closing->layout()->addWidget(m_minExit);
    closing->layout()->addWidget(m_minNoExit);

    QGroupBox *update = section(QStringLiteral("更新提示"), page);
    m_updateTipDay = named(new QRadioButton(QStringLiteral("每天提醒一次"), update), QStringLiteral("updateTipDay"));
    m_updateTipWeek = named(new QRadioButton(QStringLiteral("每周提醒一次"), update), QStringLiteral("updateTipWeek"));
    m_updateTipNot = named(new QRadioButton(QStringLiteral("不要提醒"), update), QStringLiteral("updateTipNot"));
    update->layout()->addWidget(m_updateTipDay);
    update->layout()->addWidget(m_updateTipWeek);
    update->layout()->addWidget(m_updateTipNot);

    layout->addWidget(tips);
    layout->addWidget(closing);
    layout->addWidget(update);
    layout->addStretch();
    return page;
}

QWidget *SettingsDlg::buildHotPage()
{
    auto *page = named(new QWidget(this), QStringLiteral("pageHot"));
    auto *layout = new QVBoxLayout(page);

    QGroupBox *keys = section(QStringLiteral("热键设置"), page);
    keys->layout()->addWidget(plainLabel(QStringLiteral("可自定义键盘快捷方式"), QStringLiteral("labelHotKey"), keys));
    m_hotKeyHost = named(new QWidget(keys), QStringLiteral("HotKey"));
    keys->layout()->addWidget(m_hotKeyHost);
    m_hotKeyNote = plainLabel(QStringLiteral("当前桌面环境不允许程序注册全局热键，快捷键仅在助手窗口处于活动状态时有效"),
                              QStringLiteral("labelHotKeyNote"), keys);
    m_hotKeyNote->setWordWrap(true);
    // The note shows only where GlobalShortcut reports that system-wide hotkeys are not available.
    m_hotKeyNote->setVisible(!GlobalShortcut::systemWideAvailable());
    keys->layout()->addWidget(m_hotKeyNote);

    QGroupBox *files = section(QStringLiteral("文件保存"), page);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(plainLabel(QStringLiteral("图片保存路径"), QStringLiteral("labelImageSavePath"), files));
    m_imageSavePath = named(new PathField(files), QStringLiteral("ImageSavePath"));
    pathRow->addWidget(m_imageSavePath, 1);
    auto *choose = named(new QPushButton(QStringLiteral("更改"), files), QStringLiteral("ImageSaveButton"));
    auto *open = named(new QPushButton(QStringLiteral("打开"), files), QStringLiteral("ImageSaveDir"));
    pathRow->addWidget(choose);
    pathRow->addWidget(open);
    static_cast<QVBoxLayout *>(files->layout())->addLayout(pathRow);
    connect(choose, &QPushButton::clicked, this, &SettingsDlg::ImageSaveButton);
    connect(open, &QPushButton::clicked, this, &SettingsDlg::ImageSaveDir);

    layout->addWidget(keys);
    layout->addWidget(files);
    layout->addStretch();
    return page;
}

QWidget *SettingsDlg::buildUpdatePage()
{
    auto *page = named(new QWidget(this), QStringLiteral("pageUpdate"));
    auto *layout = new QVBoxLayout(page);
    QGroupBox *log = section(QStringLiteral("版本更新日志"), page);
    m_textBrowser = named(new QTextBrowser(log), QStringLiteral("textBrowser"));
    // Links in release notes are shown, never followed.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(false);
    log->layout()->addWidget(m_textBrowser);

    auto *facts = new QHBoxLayout;
    facts->addWidget(plainLabel(QStringLiteral("发布时间"), QStringLiteral("labelUpdateTime"), log));
    // This first text stays only when neither the settings nor the history answer supply a release
    // time.
    m_updateTime = plainLabel(QStringLiteral("2013.7.20"), QStringLiteral("UpdateTime"), log);
    facts->addWidget(m_updateTime);
    facts->addSpacing(20);
    facts->addWidget(plainLabel(QStringLiteral("版本"), QStringLiteral("labelUpdateVersion"), log));
    m_updateVersion = plainLabel(QString(), QStringLiteral("UpdateVersion"), log);
    facts->addWidget(m_updateVersion);
    facts->addStretch();
    m_updateButton = named(new QPushButton(QStringLiteral("检查更新"), log), QStringLiteral("updateButton"));
    m_widgetProgress = named(new QWidget(log), QStringLiteral("widgetProgress"));
    auto *spinnerLayout = new QHBoxLayout(m_widgetProgress);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new QProgressIndicator(m_widgetProgress);
    m_spinner->setMinimumSize(20, 20);
    spinnerLayout->addWidget(m_spinner);
    // The spinner's container stays hidden until updateVersion() starts a check; it sits just
    // before the button it replaces.
    m_widgetProgress->hide();
    facts->addWidget(m_widgetProgress);
    facts->addWidget(m_updateButton);
    static_cast<QVBoxLayout *>(log->layout())->addLayout(facts);
    layout->addWidget(log);
    return page;
}

void SettingsDlg::loadOptions()
{
    Settings *s = Settings::instance();
    m_showTop->setChecked(s->showTop);
    m_oneKey->setChecked(s->oneKey);
    m_unInstallOver->setChecked(s->unInstallOver);
    m_recommend->setChecked(s->recommend);
    m_suspendSupperd->setChecked(s->suspendSupperd);
    // Each radio pair is set from one flag, one button checked and the other not: installApk true
    // checks phone memory, false the SD card.
    m_installPhone->setChecked(s->installApk);
    m_installSD->setChecked(!s->installApk);
    // minExit being true checks m_minNoExit, not m_minExit; the minExit slot writes back the same
    // mapping.
    m_minNoExit->setChecked(s->minExit);
    m_minExit->setChecked(!s->minExit);
    // With update_check false only "not remind" is checked, whatever updateTipDay holds; otherwise
    // updateTipDay picks day or week.
    m_updateTipDay->setChecked(s->update_check && s->updateTipDay);
    m_updateTipWeek->setChecked(s->update_check && !s->updateTipDay);
    m_updateTipNot->setChecked(!s->update_check);
    // These three controls are still loaded and connected, but they are not shown.
    m_oneKey->hide();
    m_showUpdateNumber->hide();
    m_suspendSupperd->hide();
    // Autostart and the APK association are read from the system, not from Settings.
    showSystemIntegration();
}

void SettingsDlg::showSystemIntegration()
{
    const QString program = QCoreApplication::applicationFilePath();
    QStringList notes;
    const QString autostartBlocker = Autostart::blocker();
    m_systemRun->setChecked(Autostart::isOn(program));
    // A non-empty blocker text disables the box and becomes its tooltip; an empty one enables it
    // and clears the tooltip.
    m_systemRun->setEnabled(autostartBlocker.isEmpty());
    m_systemRun->setToolTip(autostartBlocker);
    if (!autostartBlocker.isEmpty())
        notes << autostartBlocker;
    const QString associationBlocker = ApkAssociation::blocker();
    m_related->setChecked(ApkAssociation::isOn());
    m_related->setEnabled(associationBlocker.isEmpty());
    m_related->setToolTip(associationBlocker);
    if (!associationBlocker.isEmpty())
        notes << associationBlocker;
    // Both blockers go into one note, one per line; with no blocker the note is hidden.
    m_integrationNote->setText(notes.join(QLatin1Char('\n')));
    m_integrationNote->setVisible(!notes.isEmpty());
}

void SettingsDlg::showEvent(QShowEvent *event)
{
    // Another program, the user or a save since the last showing may have
    // changed what is in place.
    showSystemIntegration();
    QDialog::showEvent(event);
}

void SettingsDlg::connectControls()
{
    // The controls are connected to clicked, not toggled, so the setChecked calls in loadOptions
    // and showSystemIntegration never write settings back.
    connect(m_related, &QCheckBox::clicked, this, &SettingsDlg::Related);
    connect(m_showTop, &QCheckBox::clicked, this, &SettingsDlg::ShowTop);
    connect(m_oneKey, &QCheckBox::clicked, this, &SettingsDlg::OneKey);
    connect(m_systemRun, &QCheckBox::clicked, this, &SettingsDlg::SystemRun);
    connect(m_unInstallOver, &QCheckBox::clicked, this, &SettingsDlg::UnInstallOver);
    connect(m_suspendSupperd, &QCheckBox::clicked, this, &SettingsDlg::SuspendSupperd);
    connect(m_recommend, &QCheckBox::clicked, this, &SettingsDlg::recommend);
    connect(m_showUpdateNumber, &QCheckBox::clicked, this, &SettingsDlg::ShowUpdateNumber);
    // Both buttons of a radio pair share one slot, which reads only one of them to get the choice.
    connect(m_installPhone, &QRadioButton::clicked, this, &SettingsDlg::InstallApk);
    connect(m_installSD, &QRadioButton::clicked, this, &SettingsDlg::InstallApk);
    connect(m_minExit, &QRadioButton::clicked, this, &SettingsDlg::minExit);
    connect(m_minNoExit, &QRadioButton::clicked, this, &SettingsDlg::minExit);
    connect(m_updateTipDay, &QRadioButton::clicked, this, &SettingsDlg::upDate);
    connect(m_updateTipWeek, &QRadioButton::clicked, this, &SettingsDlg::upDate);
    connect(m_updateTipNot, &QRadioButton::clicked, this, &SettingsDlg::upDate);
    connect(m_pageButtons[0], &QPushButton::clicked, this, &SettingsDlg::basePage);
    connect(m_pageButtons[1], &QPushButton::clicked, this, &SettingsDlg::systemPage);
    connect(m_pageButtons[2], &QPushButton::clicked, this, &SettingsDlg::hotPage);
    connect(m_pageButtons[3], &QPushButton::clicked, this, &SettingsDlg::updatePage);
    connect(m_updateButton, &QPushButton::clicked, this, qOverload<>(&SettingsDlg::updateVersion));
}

// ---- options ---------------------------------------------------------------------

void SettingsDlg::P2p() {}
void SettingsDlg::ShowIcon() {}

void SettingsDlg::Related()
{
    // Besides the value, relatedChosen is set on every click of the box.
    Settings::instance()->related = m_related->isChecked();
    Settings::instance()->relatedChosen = true;
    Settings::instance()->saveChange();
}

void SettingsDlg::ShowTop()
{
    Settings::instance()->showTop = m_showTop->isChecked();
    Settings::instance()->saveChange();
}

void SettingsDlg::OneKey()
{
    Settings::instance()->oneKey = m_oneKey->isChecked();
    Settings::instance()->saveChange();
}

void SettingsDlg::InstallApk()
{
    // True means the phone-memory button is checked; the SD card button being clicked makes it
    // false.
    Settings::instance()->installApk = m_installPhone->isChecked();
    Settings::instance()->saveChange();
}

void SettingsDlg::SystemRun()
{
    Settings::instance()->systemRun = m_systemRun->isChecked();
    // Besides the value, systemRunChosen is set on every click of the box.
    Settings::instance()->systemRunChosen = true;
    Settings::instance()->saveChange();
}

void SettingsDlg::UnInstallOver()
{
    Settings::instance()->unInstallOver = m_unInstallOver->isChecked();
    Settings::instance()->saveChange();
}

void SettingsDlg::ShowUpdateNumber()
{
    Settings::instance()->saveChange();
}

void SettingsDlg::SuspendSupperd()
{
    Settings::instance()->suspendSupperd = m_suspendSupperd->isChecked();
    Settings::instance()->saveChange();
}

void SettingsDlg::recommend()
{
    Settings::instance()->recommend = m_recommend->isChecked();
    Settings::instance()->saveChange();
}

void SettingsDlg::minExit()
{
    // Written by the next save of any kind.
    Settings::instance()->minExit = m_minNoExit->isChecked();
}

void SettingsDlg::upDate()
{
    Settings *s = Settings::instance();
    // update_check is off only when "not remind" is the checked button.
    s->update_check = !m_updateTipNot->isChecked();
    s->saveChange();
    s->updateTipDay = m_updateTipDay->isChecked();
}

void SettingsDlg::updateKey(QString key)
{
    // Receives QSingleShortcut::updateKey; an empty key after Backspace stores an empty hotkey,
    // and hotKeyChanged follows the save.
    Settings::instance()->hotKey = key;
    Settings::instance()->saveChange();
    emit hotKeyChanged();
}

// ---- folders ---------------------------------------------------------------------

QString SettingsDlg::checkFolder(const QString &path)
{
    // An empty path, from a cancelled folder dialog or an unset stored folder, gives an empty
    // result with no notice, so the callers change nothing.
    if (path.isEmpty())
        return QString();
    // checkedFolder creates a probe file in the folder and returns its full native path, or empty
    // when nothing could be written there.
    const QString folder = checkedFolder(path);
    if (folder.isEmpty()) {
        qWarning().noquote() << "folder not writable:" << path;
        showNotice(QStringLiteral("此文件夹不能存放文件，没有相关权限"));
    }
    return folder;
}

void SettingsDlg::showNotice(const QString &text)
{
    // The notice dialog is created once and reused for every later notice.
    if (!m_message) {
        m_message = new MessageDlg(this);
        m_message->hideCancelButton();
    }
    m_message->setMessage(text);
    m_message->setModal(true);
    // Over this dialog; before it is on screen (a stored folder checked while
    // it is built), over the window it belongs to, else mid-screen.
    QRect over;
    if (isVisible())
        over = frameGeometry();
    else if (parentWidget() && parentWidget()->window()->isVisible())
        over = parentWidget()->window()->frameGeometry();
    // A dialog not yet shown has no useful screen of its own, so the primary screen is used.
    const QScreen *screen = isVisible() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // When no window is visible to centre on, the notice is centred in the screen's available
    // area.
    if (over.isEmpty())
        over = area;
    m_message->move(centredPosition(m_message->size(), over, area));
    // exec blocks until the user dismisses the notice.
    m_message->exec();
}

bool SettingsDlg::setDownloadFolder(const QString &path)
{
    const QString folder = checkFolder(path);
    // A refused folder leaves both the field and the stored setting unchanged.
    if (folder.isEmpty())
        return false;
    m_downloadPath->setPath(folder);
    // The checked path is stored, not the chosen one, so the setting always holds the full native
    // form.
    DownloadSettings::instance()->setDownloadPath(folder);
    return true;
}

bool SettingsDlg::setImageFolder(const QString &path)
{
    const QString folder = checkFolder(path);
    if (folder.isEmpty())
        return false;
    m_imageSavePath->setPath(folder);
    DownloadSettings::instance()->setImagePath(folder);
    return true;
}

void SettingsDlg::DownloadPath()
{
    // A cancelled dialog returns an empty path, which setDownloadFolder ignores without a notice.
    setDownloadFolder(QFileDialog::getExistingDirectory(this, QStringLiteral("选择下载文件夹"),
                                                        DownloadSettings::instance()->downloadPath,
                                                        QFileDialog::ShowDirsOnly));
}

void SettingsDlg::ImageSaveButton()
{
    // As with the download folder, cancelling leaves the image folder unchanged.
    setImageFolder(QFileDialog::getExistingDirectory(this, QStringLiteral("选择截图保存文件夹"),
                                                     DownloadSettings::instance()->imagePath,
                                                     QFileDialog::ShowDirsOnly));
}

void SettingsDlg::openDownloadPath() { openFolderOrShowPath(this, DownloadSettings::instance()->downloadPath); }
void SettingsDlg::ImageSaveDir() { openFolderOrShowPath(this, DownloadSettings::instance()->imagePath); }

// ---- pages, closing, dragging ------------------------------------------------------

void SettingsDlg::showPage(int index)
{
    // Index 0 to 3 selects the page; the loop restyles all four buttons so that only the current
    // one looks selected.
    m_pages->setCurrentIndex(index);
    for (int i = 0; i < 4; ++i)
        m_pageButtons[i]->setStyleSheet(QLatin1String(i == index ? selectedPageStyle : otherPageStyle));
}

// The current page is the stack's index, which follows the button order.
int SettingsDlg::currentPage() const { return m_pages->currentIndex(); }

void SettingsDlg::basePage() { showPage(0); }
void SettingsDlg::systemPage() { showPage(1); }
void SettingsDlg::hotPage() { showPage(2); }
void SettingsDlg::updatePage() { showPage(3); }

bool SettingsDlg::closeDlg()
{
    // done(0) ends the dialog with result 0 before closed is emitted.
    done(0);
    emit closed();
    return true;
}

void SettingsDlg::mousePressEvent(QMouseEvent *event)
{
    // Each press and move hands m_drag the global cursor position, then the base class handles the
    // event as usual.
    m_drag.press(this, event->globalPosition().toPoint());
    QDialog::mousePressEvent(event);
}

void SettingsDlg::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QDialog::mouseMoveEvent(event);
}

// ---- version check and release history ---------------------------------------------

void SettingsDlg::updateVersion()
{
    // The button is swapped for the spinner until updateVersion(bool) or cancelUpdate swaps them
    // back.
    m_updateButton->hide();
    m_widgetProgress->show();
    m_spinner->startAnimation();
    m_update->start();
}

void SettingsDlg::updateVersion(bool found)
{
    m_updateButton->show();
    m_widgetProgress->hide();
    m_spinner->stopAnimation();
    // When the dialog was hidden by the time the check ended, closeDlg runs, which also emits
    // closed.
    if (!isVisible()) {
        closeDlg();
        return;
    }
    // Only the "already newest" notice is shown here; when an update is found, this dialog shows
    // nothing.
    if (!found)
        showNotice(QStringLiteral("已经是最新版本"));
}

void SettingsDlg::cancelUpdate()
{
    m_updateButton->show();
    m_widgetProgress->hide();
    m_spinner->stopAnimation();
}

void SettingsDlg::requestHistory()
{
    // The history is requested once per dialog, from the constructor.
    QNetworkRequest request = marketRequest(marketUrl(QStringLiteral("webservice/rest/version/client/1010/history")));
    request.setTransferTimeout(historyRequestLimitMs);
    QNetworkReply *reply = m_network->get(request);
    // Once more than maxHistoryBytes have arrived the reply is aborted, and finished then ends it
    // through getVersionInfo as usual.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxHistoryBytes)
            reply->abort();
    });
    // With this as context, the connection goes away if the dialog is destroyed before the reply
    // finishes.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { getVersionInfo(reply); });
}

void SettingsDlg::getVersionInfo(QNetworkReply *reply)
{
    if (!reply)
        return;
    // deleteLater lets the body still be read below; the reply is freed once control returns to
    // the event loop.
    reply->deleteLater();
    // The read is capped again, so the body never exceeds maxHistoryBytes whatever arrived.
    const QByteArray body = reply->read(maxHistoryBytes);
    qDebug().noquote() << QStringLiteral("SettingsDlg::getVersionInfo\t:\t\"%1\"").arg(logExcerpt(body));
    const ReleaseHistory history = parseReleaseHistory(body);
    // An answer that is not a JSON list leaves the labels and the log as they were.
    if (!history.valid)
        return;
    // A valid but empty list leaves the labels untouched, yet still replaces the log with an empty
    // page.
    if (history.entries > 0) {
        m_updateTime->setText(history.date);
        m_updateVersion->setText(history.version);
    }
    m_textBrowser->setHtml(history.html);
}
