#pragma once
#include "widgets/windowdragger.h"

#include <QDialog>

class QAbstractButton;
class QVBoxLayout;

// Base of the small confirmation windows: rounded, dragged by the body, above
// the main window while open. The choice arrives as ok()/cancel() or, after a
// modal run, in `accepted`; the result code is always 0.
class Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog(QWidget *parent = nullptr);

    bool accepted = false;

signals:
    void ok();
    void cancel();

public slots:
    void clickedOk();
    void clickedCancel();

protected:
    // Adds the right-aligned OK and cancel buttons under the body, wires them
    // and the title strip's close button to the choice, and gives the dialog
    // its rounded frame (so call it once the size is final).
    void addButtonsAndSetup(QVBoxLayout *layout, const QString &okText, const QString &cancelText,
                            QAbstractButton *close);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

    QAbstractButton *okButton = nullptr;
    QAbstractButton *cancelButton = nullptr;
    QAbstractButton *closeButton = nullptr;

private:
    WindowDragger m_drag;
};
