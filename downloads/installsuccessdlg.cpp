/*
 * Success notice whose result line shows the finish label and, once setInstalledApp runs, the
 * local time of that call as yyyy-MM-dd hh:mm.
 */
#include "downloads/installsuccessdlg.h"

#include <QDateTime>
#include <QLabel>

InstallSuccessDlg::InstallSuccessDlg(QWidget *parent)
    : InstallResultDlg(QStringLiteral("InstallSuccessDialog"), QStringLiteral("安装完成"),
                       QStringLiteral("文件已安装完成"), parent)
{
    m_extra->setText(QStringLiteral("完成时间："));
}

void InstallSuccessDlg::setInstalledApp(App app)
{
    InstallResultDlg::setInstalledApp(app);
    m_extra->setText(QStringLiteral("完成时间：") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
}

QString InstallSuccessDlg::finishTimeText() const { return m_extra->text(); }
