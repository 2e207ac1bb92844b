#pragma once
#include "apps/appentry.h"
#include "widgets/tipdialog.h"

#include <QList>
#include <QTimer>

class AppManagerForm;
class QGridLayout;
class QLabel;
class QPushButton;
class UpdateAppItem;

// The notice that lists the apps with a newer market version; it closes
// itself ten seconds after each showing.
class UpdateAppDlg : public TipDialog
{
    Q_OBJECT
public:
    explicit UpdateAppDlg(QWidget *parent = nullptr);

    // Fills the notice with the updatable entries and shows it.
    void setApps(const QList<AppEntryPtr> &entries, AppManagerForm *view);
    QList<UpdateAppItem *> items() const { return m_items; }
    // Shows an icon that arrived after the notice was filled.
    void replaceIcon(const AppEntry &entry);
    QPushButton *openPushButton() const { return m_open; }
    QPushButton *updatePushButton() const { return m_update; }

signals:
    void updateApp(App app);

public slots:
    void updateAppDo(App app);
    void openMainWindow();

private:
    QLabel *m_title = nullptr;
    QGridLayout *m_grid = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_update = nullptr;
    QList<UpdateAppItem *> m_items;
    QTimer m_closeTimer;
};
