/*
 * Builds the update notice: a title strip holding the count and a settings button, a scrolling
 * grid with one UpdateAppItem per entry, and the open and update-all buttons. setApps rebuilds the
 * rows, routes each row's updateApp through updateAppDo to this dialog's updateApp signal and
 * connects that signal to the view. A single-shot timer then closes the notice through
 * clickedCancel after autoCloseDelay.
 */
#include "apps/updateappdlg.h"

#include "apps/appmanagerform.h"
#include "apps/updateappitem.h"
#include "widgets/dialogchrome.h"
#include "widgets/windowhost.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

UpdateAppDlg::UpdateAppDlg(QWidget *parent)
    : TipDialog(parent)
{
    QPushButton *close = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("UpdateAppDialog"), QStringLiteral("应用更新"),
                                           340, 320, &close, &m_title);
    m_title->setObjectName(QStringLiteral("labelTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // The settings button sits in the title strip, before the close button.
    auto *settings = new QPushButton(QStringLiteral("设置"), close->parentWidget());
    settings->setObjectName(QStringLiteral("settingButton"));
    settings->setFlat(true);
    settings->setCursor(Qt::PointingHandCursor);
    // When the strip's layout is not a QHBoxLayout, the button stays a child of the strip but is
    // not placed in any layout.
    if (auto *strip = qobject_cast<QHBoxLayout *>(close->parentWidget()->layout()))
        strip->insertWidget(strip->indexOf(close), settings);
    // The window host is looked up at click time; without one the click does nothing.
    connect(settings, &QPushButton::clicked, this, [] {
        if (WindowHost *w = WindowHost::current())
            w->settings();
    });

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    // The contents widget follows the scroll area's width, and the top alignment keeps a few rows
    // at the top rather than spread over the height.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *contents = new QWidget(scroll);
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_grid = new QGridLayout(contents);
    m_grid->setContentsMargins(8, 0, 8, 0);
    m_grid->setAlignment(Qt::AlignTop);
    scroll->setWidget(contents);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 0, 12, 0);
    buttons->addStretch();
    m_open = makeDialogButton(this, QStringLiteral("打开助手"), QStringLiteral("openButton"), false);
    m_update = makeDialogButton(this, QStringLiteral("全部更新"), QStringLiteral("updateButton"), true);
    buttons->addWidget(m_open);
    buttons->addWidget(m_update);
    layout->addLayout(buttons);

    closeButton = close;
    setupTip();
    connect(m_open, &QPushButton::clicked, this, &UpdateAppDlg::openMainWindow);
    // Single-shot: one close per showing, and setApps restarts it on each showing.
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, this, &TipDialog::clickedCancel);
}

void UpdateAppDlg::setApps(const QList<AppEntryPtr> &entries, AppManagerForm *view)
{
    // Deleting the old rows also takes them out of the grid, so the new rows go into rows 0 to n-1
    // in entry order: three entries fill rows 0, 1 and 2.
    qDeleteAll(m_items);
    m_items.clear();
    for (const AppEntryPtr &entry : entries) {
        auto *item = new UpdateAppItem(m_grid->parentWidget());
        item->setEntry(*entry);
        m_grid->addWidget(item, int(m_items.size()), 0);
        m_items.append(item);
        // qOverload<App> picks the signal, not the parameterless slot of the same name.
        connect(item, qOverload<App>(&UpdateAppItem::updateApp), this, &UpdateAppDlg::updateAppDo);
    }
    m_title->setText(QStringLiteral("%1 个应用有新版本").arg(entries.size()));
    if (view) {
        // setApps can run many times with the same view; without UniqueConnection each showing
        // would add another connection, and one click would ask the view to update the app once
        // per showing.
        connect(this, &UpdateAppDlg::updateApp, view, &AppManagerForm::updateAppDo, Qt::UniqueConnection);
        connect(m_update, &QPushButton::clicked, view, &AppManagerForm::allUpdate, Qt::UniqueConnection);
    }
    show();
    raise();
    // Counted from this showing: an earlier showing's timer must not cut it short.
    m_closeTimer.start(autoCloseDelay());
}

void UpdateAppDlg::replaceIcon(const AppEntry &entry)
{
    // Every row with that package name gets the icon; an entry that is not shown is ignored.
    for (UpdateAppItem *item : std::as_const(m_items)) {
        if (item->app().packageName == entry.app.packageName)
            item->setIcon(entry.pixmap);
    }
}

void UpdateAppDlg::updateAppDo(App app) { emit updateApp(app); }

void UpdateAppDlg::openMainWindow()
{
    if (WindowHost *w = WindowHost::current())
        w->showInstalledApps();
}
