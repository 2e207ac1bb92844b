/*
 * Failure notice that keeps the USB and storage advice in every text, with the phone's reason,
 * when one is given, on a line below it.
 */
#include "downloads/installfaileddlg.h"

#include <QLabel>

InstallFailedDlg::InstallFailedDlg(QWidget *parent)
    : InstallResultDlg(QStringLiteral("InstallFailedDialog"), QStringLiteral("安装失败"),
                       QStringLiteral("文件安装失败"), parent)
{
    m_extra->setTextFormat(Qt::PlainText);
    m_extra->setText(QStringLiteral("请保证USB连接状态并检查您的手机内存容量"));
}

void InstallFailedDlg::setReason(const QString &reason)
{
    const QString advice = QStringLiteral("请保证USB连接状态并检查您的手机内存容量");
    m_extra->setText(reason.isEmpty() ? advice : advice + QLatin1Char('\n') + reason);
}

QString InstallFailedDlg::extraText() const { return m_extra->text(); }
