#pragma once
#include "apps/app.h"
#include "widgets/dialog.h"

class QLabel;

// Progress of an uninstall run: "(done/total)" and the app being removed;
// when the run is over, its result with one button that closes.
class AppUninstallDlg : public Dialog
{
    Q_OBJECT
public:
    explicit AppUninstallDlg(QWidget *parent = nullptr);

    int doneCount() const { return m_done; }
    int totalCount() const { return m_total; }
    QString counterText() const;

public slots:
    void uninstalledAll();
    void uninstallAppCount(int count);
    void prvUninstall(App app);

private:
    void showCounter();

    int m_done = 0;
    int m_total = 1;
    QString m_lastName;
    QLabel *m_heading = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_appName = nullptr;
    QLabel *m_finished = nullptr;
};
