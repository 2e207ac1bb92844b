#pragma once
#include "downloads/qtinstall.h"

// The bridge of the program's page views: install links queue the game,
// outside links go to the system browser, other links open in the view (or,
// for views that do not open links themselves, in the main window's game page).
class MiniWeb : public QtInstall
{
    Q_OBJECT
public:
    explicit MiniWeb(QObject *parent = nullptr);

public slots:
    void finishLoading(bool ok) override;
    void open(QString href) override;
    void openIE(QString href) override;

protected:
    QString windowObjectName() const override;
    QString pageScriptName() const override;
};
