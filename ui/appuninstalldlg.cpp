/*
 * Shows the progress of an uninstall run as an "(n/m)" counter, the current app's name and a
 * hidden finished label, above OK and cancel buttons from the Dialog base. uninstallAppCount
 * starts a run and sets the total, prvUninstall is called once per app, and uninstalledAll reveals
 * the finished label with the counter at m/m.
 */
#include "ui/appuninstalldlg.h"

#include "ui/dialogchrome.h"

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
    auto *heading = new QLabel(QStringLiteral("正在卸载应用"), this);
    heading->setObjectName(QStringLiteral("labelHeading"));
    m_counter = new QLabel(QStringLiteral("(1/1)"), this);
    m_counter->setObjectName(QStringLiteral("labelCount"));
    row->addWidget(heading);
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
    m_finished = new QLabel(QStringLiteral("卸载完成"), this);
    m_finished->setObjectName(QStringLiteral("labelFinished"));
    m_finished->setContentsMargins(24, 0, 24, 0);
    m_finished->hide();
    layout->addWidget(m_finished);
    layout->addStretch();

    addButtonsAndSetup(layout, QStringLiteral("确定"), QStringLiteral("取消"), close);
}

QString AppUninstallDlg::counterText() const { return m_counter->text(); }

void AppUninstallDlg::showCounter()
{
    // The counter shows the app in progress, so m_done 0 of 3 gives "(1/3)". qMin caps it at the
    // total: m_done 3 of 3 gives "(3/3)", not "(4/3)".
    m_counter->setText(QStringLiteral("(%1/%2)").arg(qMin(m_done + 1, m_total)).arg(m_total));
}

void AppUninstallDlg::uninstallAppCount(int count)
{
    m_done = 0;
    // qMax turns a count of 0 or less into 1, so the counter shows "(1/1)" and never a total of 0.
    m_total = qMax(count, 1);
    m_finished->hide();
    showCounter();
}

void AppUninstallDlg::prvUninstall(App app)
{
    m_appName->setText(app.appName);
    // The counter is shown before m_done grows, so the first app reads "(1/n)" and the second
    // "(2/n)".
    showCounter();
    ++m_done;
}

void AppUninstallDlg::uninstalledAll()
{
    m_finished->show();
    // The counter is set straight to m/m, which also covers a run with fewer prvUninstall calls
    // than counted.
    m_counter->setText(QStringLiteral("(%1/%2)").arg(m_total).arg(m_total));
}
