#pragma once
#include "apps/app.h"
#include "downloads/queuefiles.h"

#include <QList>
#include <QMutex>
#include <QTimer>
#include <QWidget>

class AppItem;
class QScrollArea;
class QVBoxLayout;

// The rows of one page of the install queue: "进行中" (downloading, waiting,
// installing) or "已完成". Saves itself whenever its rows change.
class AppItemForm : public QWidget
{
    Q_OBJECT
public:
    AppItemForm(bool installingList, QScrollArea *scrollArea, QWidget *parent = nullptr);
    ~AppItemForm() override;

    bool isInstallingList() const { return m_installingList; }
    QList<AppItem *> rows() const { return m_rows; }
    int rowCount() const { return int(m_rows.size()); }
    bool allChecked = false;
    bool anyDownloading = false;
    bool mixedPause = false;
    bool firstPaused = false;

    // Reads the list file; false when there was none or it was unreadable.
    bool restore();
    // Writes the list file now (pausing nothing).
    void save();
    // Pauses running downloads, then saves: the program ends.
    void saveForExit();
    AppItem *findRow(const App &app) const;

    // How rows show their phones: named whenever more than one phone was
    // listed, or when a row's phone is not the chosen one; "安装到所有手机"
    // only while more than one phone can install.
    void setPhoneView(bool severalListed, bool severalUsable, const QString &chosenSerial);

signals:
    void reinstall(App app);
    void cancelInstall(App app);
    void checkDo(bool checked);
    void checkEnable();
    void startByCheck();
    void pauseByCheck();
    void deleteItem();
    void clickInstalling();
    void installOnAllPhones(App app);
    void processCheckAll(bool checked);
    void processNetworkDownload(bool anyDownloading, bool mixedPause, bool firstPaused);

public slots:
    AppItem *addApp(App app, int count);
    void prvInstall(App app, int index);
    void installProgress(App app, qint64 done, qint64 total);
    void removeApp(int count, App app);
    void failedInstall(int index, App app);
    void removeItem(AppItem *row, bool installing);
    void checkItem(AppItem *row, bool checked);
    void empty();
    bool netInstallDo(QString networkApk, int index, PhoneHandle target = PhoneHandle());
    AppItem *netInstallDo(App offered, int index);
    void install(App app);
    bool isRunning();
    void installed();
    // The phone's model was read: finished rows of another model leave.
    void phoneModelRead();
    void scheduleSave();

private:
    AppItem *createRow(const App &app);
    void applyPhoneView(AppItem *row) const;
    void showCannotDownload(const QString &text);

    bool m_installingList;
    QScrollArea *m_scrollArea;
    QVBoxLayout *m_layout = nullptr;
    QList<AppItem *> m_rows;
    QMutex m_mutex;
    QTimer m_saveTimer;
    bool m_restoring = false;
    bool m_severalListed = false;
    bool m_severalUsable = false;
    QString m_chosenSerial;
};
