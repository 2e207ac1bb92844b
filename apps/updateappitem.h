#pragma once
#include "apps/appentry.h"

#include <QWidget>

class QLabel;
class QPushButton;

// One row of the update notice: icon, name, newest version, update button.
class UpdateAppItem : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateAppItem(QWidget *parent = nullptr);

    void setEntry(const AppEntry &entry);
    // The app's real icon has arrived.
    void setIcon(const QPixmap &pixmap);
    const App &app() const { return m_app; }
    QPushButton *updateButton() const { return m_button; }

signals:
    void updateApp(App app);

public slots:
    void updateApp();

private:
    App m_app;
    QLabel *m_image = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_version = nullptr;
    QPushButton *m_button = nullptr;
};
