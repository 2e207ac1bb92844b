#pragma once
#include "apps/app.h"
#include "device/phonestatus.h"

#include <QMainWindow>

// The one top-level window. Other parts reach it through instance().
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window, or nullptr while none exists.
    static MainWindow *instance();

    void showPage(int n);
    void driverInstalled();
    void showAppListPlaceholder();
    void openInGameView(const QString &url);

signals:
    void fileDropped(QString fileName);
    void netInstall(QString href);
    void netInstall(App app);

public slots:
    void showTop();
    void cancelTop();
    void registHotKey();
    void closeWindowSure();
    void open(QString href);
    void installedAll();
    // Files handed over by a second start: logged, emitted one by one, window raised.
    void installFiles(const QStringList &files);
};
