#pragma once
#include "widgets/tipdialog.h"

class MiniWeb;
class QWebEngineView;

// The market's recommendation page in a notice that closes itself after 30 s.
// Its links open in the main window's game page.
class WebPopupDlg : public TipDialog
{
    Q_OBJECT
public:
    explicit WebPopupDlg(QWidget *parent = nullptr);

    int autoCloseDelay() const override { return 30000; }
    QWebEngineView *view() const { return m_view; }
    MiniWeb *bridge() const { return m_bridge; }

public slots:
    void finishLoading(bool ok);
    void clicked();

private:
    QWebEngineView *m_view = nullptr;
    MiniWeb *m_bridge = nullptr;
};
