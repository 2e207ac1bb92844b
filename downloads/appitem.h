#pragma once
#include "apps/app.h"
#include "device/phonestatus.h"
#include "downloads/downloadname.h"
#include "downloads/transferrules.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

class DownloadTransfer;
class QAction;
class QCheckBox;
class QFile;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;

// One row of the install queue: an APK on its way to the phone. It downloads
// the file first when it has only a URL (pause and resume with a range
// request), asks its list for the install, animates it and shows the outcome.
class AppItem : public QWidget
{
    Q_OBJECT
public:
    explicit AppItem(QWidget *parent = nullptr);
    ~AppItem() override;

    // Fills the row from a record; count is the row's place in its list.
    void setApp(const App &record, int count);
    // A dropped file whose record is still being read: the row stands for it
    // (under its file name) and installs nothing until readDone() fills it in.
    void showReading();
    void readDone(const App &read);
    bool isReading() const { return m_reading; }
    // The list calls this when the worker takes this row's APK.
    void startInstallAnimation(bool start);

    // Restoring a saved row: the state it had, before startRequest().
    void restoreDownloadState(bool wasPaused, qint64 savedTotalBytes);
    // Restoring a row whose file is on the PC: handled as a finished download.
    void restoreAsDownloaded(bool failed);

    // The list made this row's download file (it names the row's target).
    void setCreatedFile(const CreatedFile &created);
    // Whether the row's file is one the program downloaded: a download into
    // the download folder. Only such a file may go to the trash with its row;
    // any other file (a dropped APK) is only ever read.
    bool ownsFile() const;

    // Whether a row lives (false once it was destroyed).
    static bool isLive(const AppItem *row);
    // The download targets of all live rows.
    static QSet<QString> targetsInUse();

    // The list let go of this row: whatever is still pending in it (its own
    // delete dialog, a transfer) ends without effect.
    void retire();

    // A row whose previous phone was a different model leaves the finished list.
    void phoneModelRead();

    // The phone the row installs on (app.target); a row without one goes to
    // the chosen phone when it installs.
    void setTarget(const PhoneHandle &phone);
    // Whether the row names its phone (the line under the app's name).
    void setTargetShown(bool shown);
    bool isTargetShown() const;
    QString targetText() const;
    // The row's phone is attached (a row without one: any phone is followed).
    bool isTargetAttached() const;
    // The row's file is on the PC and may go to other phones too.
    bool isFileReady() const;
    // Offers "安装到所有手机" when more than one phone can install.
    void setSeveralPhones(bool several);
    QAction *allPhonesAction() const { return m_allPhonesAction; }

    App app;

    bool isPaused() const { return paused == 1; }
    bool isDownloading() const { return downloading; }
    // A transfer of the file is under way (or being stopped).
    bool hasTransfer() const { return !m_transfer.isNull(); }
    bool isInstallFailed() const { return installFailed; }
    bool isInstalling() const { return installing; }
    bool isFinished() const { return !installedTime.isEmpty(); }
    qint64 totalByteCount() const { return totalBytes; }
    QString installedTimeText() const { return installedTime; }
    QString statusText() const;
    // What stands in the progress column instead of the bar: the finish time,
    // "等待连接手机", or why the download or install failed; empty while the
    // bar is shown.
    QString noteText() const;
    // The "类型" column: game or app, downloaded or a local file.
    QString typeText() const;
    // A download meant for this package (an update) refuses an APK of another.
    void setExpectedPackage(const QString &package) { m_expectedPackage = package; }
    // Said while an install runs longer than a few seconds: many phones ask
    // the user to confirm every install over USB.
    static QString confirmOnPhoneText();
    // A transfer speed as the row shows it ("850 KB/s", "12.3 MB/s").
    static QString speedText(double bytesPerSecond);
    // Why the last download or install failed, one plain sentence (also the status tip).
    QString failureReason() const { return m_failureReason; }
    void setFailureReason(const QString &reason);
    bool isChecked() const;
    int progressValue() const;
    int progressMaximum() const;
    QString percentText() const;
    QPushButton *pauseButtonWidget() const { return m_pauseButton; }
    QPushButton *deleteButtonWidget() const { return m_deleteButton; }

signals:
    // The row's file was handed to the trash worker.
    void fileToTrash(QString path);
    void showApp(App app);
    void removeItem(AppItem *row, bool installing);
    void install(App app);
    // "安装到所有手机" on this row.
    void installOnAllPhones(App app);
    void checkItem(AppItem *row, bool checked);
    // Something worth saving changed (download state, outcome).
    void changed();

public slots:
    void timerDone();
    void failedInstall();
    void checkStatus(int state);
    void clickStatus();
    void reinstall();
    void startRequest(QString networkApk, QFile *file);
    void startRequest(QString networkApk);
    void netwokFinished();
    void downloadProgress(qint64 received, qint64 total);
    // Bytes of the install handed to the phone: the bar, percent and speed
    // follow them instead of the timed animation.
    void installProgress(qint64 done, qint64 total);
    void readyRead();
    void setInstall(bool install);
    void pause();
    void play();
    void deleteReply();
    void checkDo(bool checked);
    void startByCheck();
    void pauseByCheck();
    void deleteItem();
    void setChecked(bool checkAll);
    bool isRunning();
    void setInstalledTime(QString text);
    void connectChange(PhoneStatus status);
    // The listed phones changed: a row follows its own phone coming and going.
    void phonesChanged();

private slots:
    void pauseButtonClicked();
    void transferStarted(int id, qint64 offset, qint64 expectedSize);
    void transferFinished(int id, int result, QString reason, qint64 bytes, qint64 total, App read);

private:
    enum class ButtonAction { None, Play, Pause, Retry };
    void setButton(ButtonAction action);
    void setStatus(const QString &text, const QString &style = QString());
    // A row whose file is on disk: failed, handed to the worker, or waiting
    // for a phone. False when it shows the failed state.
    bool installOrWaitForPhone();
    void showNoPhoneState();
    // Name, icon and size of the record.
    void showRecord();
    QString waitingText() const;
    void updateAllPhonesAction();
    // Acts when the row's phone came or went since the last look.
    void followTarget();
    // The progress column shows text (hides bar, percent and count) or the bar.
    void showNote(const QString &text, const QString &style = QString());
    void showBar();
    void updateType();
    void showProgress();
    void failDownload(const QString &reason, bool keepPartial);
    // Ends the running transfer, if any, without waiting for it.
    void dropTransfer();
    // Keeps the row's file name taken, so that no later download gets it.
    void registerTarget();
    // Before a transfer writes: the row's file is there and is the one it
    // made (made anew when it went missing). False when it failed the row.
    bool prepareOwnFile();

    QTimer installTimer;
    QString installedTime;
    QMutex mutex;
    QPointer<DownloadTransfer> m_transfer;
    int m_transferId = 0;
    App m_read;
    int paused = 0;
    bool resumed = false;
    bool installing = false;
    int installCounter = 0;
    // Set once the install reports its bytes; the half-second ticks after the
    // last byte lead to the hint to look at the phone.
    bool m_byteProgress = false;
    qint64 m_installDone = 0;
    qint64 m_installTotal = 0;
    qint64 m_speedMark = 0;
    QElapsedTimer m_speedClock;
    double m_speed = 0;
    int m_waitTicks = 0;
    bool downloading = false;
    bool m_reading = false;
    bool installFailed = false;
    qint64 bytesAtResume = 0;
    qint64 totalBytes = 0;

    QString m_failureReason;
    // The game name the row was created under: a market page's link claimed
    // it, and the APK's own label may differ.
    QString m_claimedName;
    bool m_nameClaimed = false;
    QString m_expectedPackage;
    QString m_target;
    FileIdentity m_fileId;
    ButtonAction m_buttonAction = ButtonAction::None;
    // The row's phone was attached at the last look (followTarget).
    bool m_targetSeen = false;
    // The row's file waits for its phone; it asks for the install once the
    // phone is back.
    bool m_waitingForPhone = false;
    bool m_targetShown = false;
    bool m_severalPhones = false;

    QCheckBox *m_checkBox = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_targetLabel = nullptr;
    QAction *m_allPhonesAction = nullptr;
    QLabel *m_size = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_type = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_percent = nullptr;
    QLabel *m_percentSign = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QWidget *m_progressBox = nullptr;
};
