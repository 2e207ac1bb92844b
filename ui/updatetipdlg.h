#pragma once
#include "ui/dialog.h"

class QLabel;
class QTextEdit;

// Offers a newer version of the program; "升级" is the OK button.
class UpdateTipDlg : public Dialog
{
    Q_OBJECT
public:
    explicit UpdateTipDlg(QWidget *parent = nullptr);

    void setVersion(double version);
    void setVersion(const QString &version);
    void setUpdateInfo(const QString &text);
    QString versionText() const;
    QString updateInfo() const;

private:
    QLabel *m_version = nullptr;
    QTextEdit *m_info = nullptr;
};
