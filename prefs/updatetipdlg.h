#pragma once
#include "widgets/dialog.h"

class QLabel;
class QTextEdit;

// The version as users see it in the release history ("1.0.10") for the
// market's version code (1010: major, minor, two-digit patch); other text
// stays as it is.
QString versionNameForCode(const QString &version);

// Offers a newer version of the program; "升级" is the OK button.
class UpdateTipDlg : public Dialog
{
    Q_OBJECT
public:
    explicit UpdateTipDlg(QWidget *parent = nullptr);

    void setVersion(double version);
    // A bare version code is shown as its version name.
    void setVersion(const QString &version);
    void setUpdateInfo(const QString &text);
    QString versionText() const;
    QString updateInfo() const;

private:
    QLabel *m_version = nullptr;
    QTextEdit *m_info = nullptr;
};
