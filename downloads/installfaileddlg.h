#pragma once
#include "downloads/installresultdlg.h"

// Notice of a failed install.
class InstallFailedDlg : public InstallResultDlg
{
    Q_OBJECT
public:
    explicit InstallFailedDlg(QWidget *parent = nullptr);

    // The phone's reason in one sentence under the usual advice; empty: advice only.
    void setReason(const QString &reason);
    QString extraText() const;
};
