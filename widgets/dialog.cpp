/*
 * Shared behaviour of the frameless small dialogs. addButtonsAndSetup builds the button row and
 * connects OK, cancel and the optional close button. clickedOk and clickedCancel both end the
 * dialog with code 0 and emit ok or cancel. Presses and moves on the body drag the dialog through
 * WindowDragger.
 */
#include "widgets/dialog.h"

#include "widgets/dialogchrome.h"
#include "widgets/windowhost.h"
#include "widgets/roundedframe.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMouseEvent>

Dialog::Dialog(QWidget *parent)
    : QDialog(parent)
{
    // Without a frame there is no system title bar, so the mouse handlers below do the dragging.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

void Dialog::addButtonsAndSetup(QVBoxLayout *layout, const QString &okText, const QString &cancelText,
                                QAbstractButton *close)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    okButton = makeDialogButton(this, okText, QStringLiteral("okButton"), true);
    cancelButton = makeDialogButton(this, cancelText, QStringLiteral("cancelButton"), false);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    buttons->addSpacing(14);
    layout->addLayout(buttons);
    closeButton = close;

    // A topmost main window would cover the dialog.
    if (WindowHost *w = WindowHost::current())
        w->cancelTop();
    // The frame uses the dialog's size at this moment, so the fixed size must already be set.
    setRoundedFrame(this);
    connect(okButton, &QAbstractButton::clicked, this, &Dialog::clickedOk);
    connect(cancelButton, &QAbstractButton::clicked, this, &Dialog::clickedCancel);
    // The close button is optional; when given, it counts as cancel.
    if (closeButton)
        connect(closeButton, &QAbstractButton::clicked, this, &Dialog::clickedCancel);
}

void Dialog::clickedOk()
{
    // accepted is set and ok emitted after done(0), so both the exec() caller and slots on ok see
    // accepted true. Only the OK path calls showTop again here.
    done(0);
    accepted = true;
    if (WindowHost *w = WindowHost::current())
        w->showTop();
    emit ok();
}

void Dialog::clickedCancel()
{
    done(0);
    emit cancel();
}

void Dialog::mousePressEvent(QMouseEvent *event)
{
    m_drag.press(this, event->globalPosition().toPoint());
    // The base handler still runs after the drag state is updated.
    QDialog::mousePressEvent(event);
}

void Dialog::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event->globalPosition().toPoint());
    QDialog::mouseMoveEvent(event);
}
