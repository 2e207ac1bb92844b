/*
 * Builds the frameless progress window for the self-update download and turns byte counts into bar
 * and percent updates. The bar counts in thousands of bytes, so totals beyond the int range still
 * fit, while the percent label comes from the full 64-bit counts.
 */
#include "prefs/updatedlg.h"

#include "widgets/dialogchrome.h"
#include "widgets/roundedframe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

UpdateDlg::UpdateDlg(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateDialog"));
    setWindowTitle(QStringLiteral("正在更新"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(360, 110);
    setStyleSheet(dialogStyleSheet());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    auto *heading = new QLabel(QStringLiteral("正在更新"), this);
    heading->setObjectName(QStringLiteral("labelHeading"));
    layout->addWidget(heading);

    auto *row = new QHBoxLayout;
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // Starts at "0", so percentText reads a number even before the first progress report.
    m_percent = new QLabel(QStringLiteral("0"), this);
    m_percent->setObjectName(QStringLiteral("labelPercent"));
    auto *sign = new QLabel(QStringLiteral("%"), this);
    sign->setObjectName(QStringLiteral("labelPercentSign"));
    row->addWidget(m_bar, 1);
    row->addWidget(m_percent);
    row->addWidget(sign);
    layout->addLayout(row);
    setRoundedFrame(this);
}

QString UpdateDlg::percentText() const { return m_percent->text(); }

void UpdateDlg::downloadProgress(qint64 bytesRead, qint64 totalBytes)
{
    // A server that sends no length reports 0 or -1: keep the bar as it is
    // rather than divide by it.
    if (totalBytes <= 0)
        return;
    // Example: 5,000,000 of 20,000,000 bytes sets the maximum to 20000 and the value to 5000, and
    // the label shows 5000000*100/20000000 = 25.
    m_bar->setMaximum(static_cast<int>(qMin<qint64>(totalBytes / 1000, INT_MAX)));
    m_bar->setValue(static_cast<int>(qMin<qint64>(bytesRead / 1000, INT_MAX)));
    m_percent->setText(QString::number(bytesRead * 100 / totalBytes));
}
