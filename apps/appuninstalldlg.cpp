/*
 * Drives a small progress window for removing apps. uninstallAppCount resets it for a run of count
 * apps, prvUninstall is called as each app's removal begins and shows its name with the counter,
 * and uninstalledAll swaps the progress for a summary and reveals the OK button. m_done counts the
 * apps announced so far and m_total is the run size, kept at 1 or more so the counter never shows
 * a zero total.
 */
#include "apps/appuninstalldlg.h"

#include "widgets/dialogchrome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AppUninstallDlg::AppUninstallDlg(QWidget *parent)
    : Dialog(parent)
{
    QPushButton *close = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("UninstallAppDialog"), QStringLiteral("提示"),
                                           360, 180, &close);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(24, 4, 24, 0);
    m_heading = new QLabel(QStringLiteral("正在卸载应用"), this);
    m_heading->setObjectName(QStringLiteral("labelHeading"));
    m_counter = new QLabel(QStringLiteral("(1/1)"), this);
    m_counter->setObjectName(QStringLiteral("labelCount"));
    row->addWidget(m_heading);
    row->addWidget(m_counter);
    row->addStretch();
    layout->addLayout(row);

    m_appName = new QLabel(this);
    m_appName->setObjectName(QStringLiteral("labelName"));
    // The app's label comes from the phone.
    m_appName->setTextFormat(Qt::PlainText);
    m_appName->setContentsMargins(24, 0, 24, 0);
    layout->addWidget(m_appName);
    // Shown once the whole run is over.
    m_finished = new QLabel(this);
    m_finished->setObjectName(QStringLiteral("labelFinished"));
    m_finished->setTextFormat(Qt::PlainText);
    m_finished->setContentsMargins(24, 0, 24, 0);
    m_finished->hide();
    layout->addWidget(m_finished);
    layout->addStretch();

    addButtonsAndSetup(layout, QStringLiteral("确定"), QStringLiteral("取消"), close);
    // Nothing to choose while apps are being removed; the result then gets
    // the one button that closes the window.
    okButton->hide();
    cancelButton->hide();
}

QString AppUninstallDlg::counterText() const { return m_counter->text(); }

void AppUninstallDlg::showCounter()
{
    // Shows the number of the app in progress, not the number finished; qMin keeps an extra
    // prvUninstall from running past the total, e.g. with m_total 3 and m_done 3 it stays (3/3).
    m_counter->setText(QStringLiteral("(%1/%2)").arg(qMin(m_done + 1, m_total)).arg(m_total));
}

void AppUninstallDlg::uninstallAppCount(int count)
{
    m_done = 0;
    // A count of 0 or less still gives a total of 1, so the counter never reads (x/0).
    m_total = qMax(count, 1);
    m_lastName.clear();
    m_heading->setText(QStringLiteral("正在卸载应用"));
    m_counter->show();
    m_appName->clear();
    m_appName->show();
    m_finished->hide();
    okButton->hide();
    cancelButton->hide();
    showCounter();
}

void AppUninstallDlg::prvUninstall(App app)
{
    // A record without a display label falls back to its package name.
    m_lastName = app.appName.isEmpty() ? app.packageName : app.appName;
    m_appName->setText(m_lastName);
    showCounter();
    // Counted after the counter is drawn: with a total of 2, the first app shows (1/2) and leaves
    // m_done at 1.
    ++m_done;
}

void AppUninstallDlg::uninstalledAll()
{
    // Forces the full count even if fewer apps were announced; the label is hidden right after,
    // but counterText() still returns it.
    m_counter->setText(QStringLiteral("(%1/%2)").arg(m_total).arg(m_total));
    m_heading->setText(QStringLiteral("卸载完成"));
    m_counter->hide();
    m_appName->hide();
    // Names the app only for a run of one whose name is known; otherwise states how many were
    // removed, using the total rather than m_done.
    m_finished->setText(m_total == 1 && !m_lastName.isEmpty() ? QStringLiteral("已卸载：%1").arg(m_lastName)
                                                              : QStringLiteral("已卸载 %1 个应用").arg(m_total));
    m_finished->show();
    // The OK button hidden in the constructor comes back as the only way to close the result.
    okButton->show();
    okButton->setFocus();
}
