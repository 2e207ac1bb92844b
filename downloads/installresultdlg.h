#pragma once
#include "apps/app.h"
#include "widgets/tipdialog.h"

class QLabel;
class QPushButton;

// The folder part of an APK path: everything before its last separator
// (slash or backslash); empty when there is none.
QString apkFolder(const QString &apkPath);

// Shared body of the two install notices: the app's icon, name and size, a
// result line and a button that opens the APK's folder.
class InstallResultDlg : public TipDialog
{
    Q_OBJECT
public:
    QString folder;

    void setInstalledApp(App app);

    QString appNameText() const;
    QString sizeText() const;
    QPushButton *openFolderButton() const { return m_openFolder; }

public slots:
    void openDir();

protected:
    InstallResultDlg(const QString &objectName, const QString &title, const QString &heading, QWidget *parent);
    QLabel *m_extra = nullptr;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_size = nullptr;
    QPushButton *m_openFolder = nullptr;
};
