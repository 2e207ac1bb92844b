#pragma once
#include <QDialog>
#include <QTimer>

// Announces a newly connected phone near the lower right corner and offers
// to bring the main window back; hides itself after 5 s unless the pointer
// rests on it.
class SuspendDlg : public QDialog
{
    Q_OBJECT
public:
    explicit SuspendDlg(QWidget *parent = nullptr);

    static constexpr int kHideDelayMs = 5000;
    bool keepOpen() const { return m_keepOpen; }

public slots:
    void closeDlg();
    void start();
    void settings();
    void timeDone();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QTimer m_timer;
    bool m_keepOpen = false;
};
