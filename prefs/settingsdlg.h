#pragma once
// Every option of the program in one window: four pages (basics, system,
// screenshot, release history), the two folders, the hotkey and the check
// for a newer version of the program.
#include "widgets/windowdragger.h"

#include <QDialog>

class MessageDlg;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class PathField;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressIndicator;
class QPushButton;
class QRadioButton;
class QSingleShortcut;
class QStackedWidget;
class QTextBrowser;
class UpdateApplication;

class SettingsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDlg(QWidget *parent = nullptr);

    UpdateApplication *updateApplication() const { return m_update; }
    QSingleShortcut *shortcutCapture() const { return m_shortcut; }
    int currentPage() const;

    // Takes a folder the user picked: checked, shown and stored, or refused
    // with a notice. Returns whether it was taken.
    bool setDownloadFolder(const QString &path);
    bool setImageFolder(const QString &path);

signals:
    // The hotkey option changed: the main window registers it again.
    void hotKeyChanged();
    // The dialog was closed with its close buttons: the main window comes up.
    void closed();

public slots:
    void P2p();
    void Related();
    void ShowTop();
    void OneKey();
    void InstallApk();
    void SystemRun();
    void ShowIcon();
    void UnInstallOver();
    void ShowUpdateNumber();
    void SuspendSupperd();
    void ImageSaveButton();
    void ImageSaveDir();
    void DownloadPath();
    bool closeDlg();
    void openDownloadPath();
    void minExit();
    void upDate();
    void basePage();
    void systemPage();
    void hotPage();
    void updatePage();
    void updateVersion();
    void updateKey(QString key);
    void recommend();
    void updateVersion(bool found);
    void getVersionInfo(QNetworkReply *reply);
    void cancelUpdate();

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void buildForm();
    QWidget *buildBasePage();
    QWidget *buildSystemPage();
    QWidget *buildHotPage();
    QWidget *buildUpdatePage();
    void loadOptions();
    void connectControls();
    void requestHistory();
    void showPage(int index);
    // The folder check: the folder's full path, or empty after telling the user.
    QString checkFolder(const QString &path);
    void showNotice(const QString &text);
    // The autostart and APK association boxes show what is in place on the
    // desktop, not the stored wish; a box that cannot be applied is disabled
    // and says why.
    void showSystemIntegration();

    WindowDragger m_drag;
    UpdateApplication *m_update = nullptr;
    QProgressIndicator *m_spinner = nullptr;
    MessageDlg *m_message = nullptr;
    QSingleShortcut *m_shortcut = nullptr;
    QNetworkAccessManager *m_network = nullptr;

    QStackedWidget *m_pages = nullptr;
    QPushButton *m_pageButtons[4] = {};

    QCheckBox *m_systemRun = nullptr;
    QCheckBox *m_showTop = nullptr;
    QRadioButton *m_installPhone = nullptr;
    QRadioButton *m_installSD = nullptr;
    QCheckBox *m_oneKey = nullptr;
    QCheckBox *m_related = nullptr;
    QLabel *m_integrationNote = nullptr;
    PathField *m_downloadPath = nullptr;

    QCheckBox *m_recommend = nullptr;
    QCheckBox *m_unInstallOver = nullptr;
    QCheckBox *m_showUpdateNumber = nullptr;
    QCheckBox *m_suspendSupperd = nullptr;
    QRadioButton *m_minExit = nullptr;
    QRadioButton *m_minNoExit = nullptr;
    QRadioButton *m_updateTipDay = nullptr;
    QRadioButton *m_updateTipWeek = nullptr;
    QRadioButton *m_updateTipNot = nullptr;

    QWidget *m_hotKeyHost = nullptr;
    QLabel *m_hotKeyNote = nullptr;
    PathField *m_imageSavePath = nullptr;

    QTextBrowser *m_textBrowser = nullptr;
    QLabel *m_updateTime = nullptr;
    QLabel *m_updateVersion = nullptr;
    QPushButton *m_updateButton = nullptr;
    QWidget *m_widgetProgress = nullptr;
};
