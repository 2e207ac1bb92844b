#pragma once
#include "ui/installresultdlg.h"

// Notice of a failed install.
class InstallFailedDlg : public InstallResultDlg
{
    Q_OBJECT
public:
    explicit InstallFailedDlg(QWidget *parent = nullptr);
};
