#pragma once
#include "downloads/installresultdlg.h"

// Notice of a finished install with the time it finished.
class InstallSuccessDlg : public InstallResultDlg
{
    Q_OBJECT
public:
    explicit InstallSuccessDlg(QWidget *parent = nullptr);

    void setInstalledApp(App app);
    QString finishTimeText() const;
};
