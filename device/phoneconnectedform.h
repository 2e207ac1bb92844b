#pragma once
#include <functional>
// The phone page while a phone is attached: model, storage of the phone and
// of its memory card, and a live screenshot that can be refreshed and saved.
#include "device/phonecommandjob.h"
#include "device/phonestatus.h"
#include "device/storageparser.h"
#include "device/threadscreenshot.h"
#include "device/screenshotnotice.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QDateTime;
class QLabel;
class QProgressIndicator;

class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWebEngineView;

class PhoneConnectedForm : public QWidget
{
    Q_OBJECT
public:
    explicit PhoneConnectedForm(QWidget *parent = nullptr);
    ~PhoneConnectedForm() override;

    // The last screenshot, at full resolution and as the phone sent it.
    QImage lastScreenshot() const { return m_lastScreenshot; }
    bool isSavePending() const { return m_savePending; }
    ThreadScreenshot &screenshotThread() { return m_threadScreenshot; }
    // The market page beside the figures; null until the panel was first shown.
    QWebEngineView *hotView() const { return m_hotView; }
    // Who builds the hot-games view: the window hands in one that carries the
    // market pages' install bridge; without it a plain view stands in.
    static void setHotViewFactory(std::function<QWebEngineView *(QWidget *parent)> factory);
    // The picture as the screenshot label shows it.
    static QImage displayImage(const QImage &screenshot, const QSize &area);
    // The name the save dialog offers: "yyyyMMdd-hhmmss.png" in folder.
    static QString suggestedScreenshotPath(const QString &folder, const QDateTime &when);
    // name, with ".png" added when it has no suffix.
    static QString withPngSuffix(const QString &name);
    // The longest the property and storage reads may take (15 s unless set).
    void setReadTimeLimit(int ms) { m_readTimeLimitMs = ms; }
    // The corner notice of the last hotkey screenshot, while it is up.
    ScreenshotNotice *screenshotNotice() const { return m_notice; }
    // The line under the picture: progress of a read, or why it failed.
    QString screenshotStatus() const;

signals:
    void hotDownload();
    // A screenshot taken for the hotkey was written to the screenshot folder.
    void screenshotSaved(QString path);
    // The storage figures of a read are on show (or the read failed).
    void storageShown(bool complete);
    // The properties of a read are stored.
    void phoneInfoShown();
    // The page turned to this phone: what is known of it is on show, the
    // reads for it are under way.
    void phoneShown(const QString &serial);

public slots:
    void connectChange(PhoneStatus status);
    void showPhoneInfo();
    void takeScreenshot();
    void refreshScreenshot();
    void screenRefrenceAndSave();
    void gotScreenshot(QImage image, int width, int height);
    void screenSave();
    // Takes a new screenshot and saves it into the screenshot folder, no questions asked.
    void screenshotToFolder();
    void timeout();
    void hotPage();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void gotProperties(const QStringList &lines, const QString &error);
    void gotStorage(const QStringList &lines, const QString &error);
    void screenshotFailed(const QString &reason);
    void screenshotThreadDone();

private:
    void buildForm();
    void setCardAreaVisible(bool visible);
    void showUsage(const StorageUsage &usage, QProgressBar *bar, QLabel *total, QLabel *available);
    void saveToFolder();
    void showSaveFailed(const QString &path);
    // Writes picture to path: a new file only, or in place of the one there
    // when the user said to replace it.
    void writeScreenshot(const QImage &picture, const QString &path, bool replace);
    void showScreenshotReading(bool reading);
    // On turning to a phone: its figures as last read, else empty ones, so
    // that no phone's figures ever stand under another phone's name.
    void showKnownFigures(const QString &serial);
    void forgetUnlistedPhones();
    ScreenshotNotice *notice();

    ThreadScreenshot m_threadScreenshot;
    QImage m_lastScreenshot;
    bool m_savePending = false;
    bool m_folderSavePending = false;
    // A request that came while a read was under way: read once more after it.
    bool m_screenshotAgain = false;
    QTimer m_timer;
    bool m_systemStorageFound = false;
    bool m_cardStorageFound = false;
    int m_readTimeLimitMs = 15000;
    PhoneCommandJob m_propertiesJob;
    PhoneCommandJob m_storageJob;
    // The figures last read of each listed phone, so that turning back to
    // one shows them at once.
    struct Figures
    {
        QString model;
        StorageUsage system;
        StorageUsage card;
    };
    QHash<QString, Figures> m_figures;
    QString m_shownSerial;

    QLabel *m_modelLabel = nullptr;
    QLabel *m_screenshotLabel = nullptr;
    QLabel *m_shotStatusLabel = nullptr;
    QProgressIndicator *m_shotSpinner = nullptr;
    QPointer<ScreenshotNotice> m_notice;
    QProgressBar *m_systemBar = nullptr;
    QLabel *m_systemTotalLabel = nullptr;
    QLabel *m_systemAvailableLabel = nullptr;
    QLabel *m_cardTitleLabel = nullptr;
    QProgressBar *m_cardBar = nullptr;
    QLabel *m_cardTotalLabel = nullptr;
    QLabel *m_cardAvailableLabel = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QVBoxLayout *m_rightLayout = nullptr;
    // Above the hot games: downloads the market's hot game into the install queue.
    QPushButton *m_hotButton = nullptr;
    QWebEngineView *m_hotView = nullptr;
};
