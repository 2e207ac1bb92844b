/*
 * Builds a notice dialog on the shared dialog frame: a word-wrapped, centred plain-text label
 * under a caption, with OK and Cancel buttons. setCaption keeps the window title and the caption
 * label in step, and the accessors hand out the base dialog's buttons as push buttons.
 */
#include "widgets/messagedlg.h"

#include "widgets/dialogchrome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MessageDlg::MessageDlg(QWidget *parent)
    : Dialog(parent)
{
    QPushButton *close = nullptr;
    // setupDialogFrame fills in the frame's close button and caption label; the close button is
    // then handed to addButtonsAndSetup along with OK and Cancel.
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("MessageDialog"), QStringLiteral("提示"),
                                           340, 170, &close, &m_caption);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("labelMessage"));
    m_message->setWordWrap(true);
    // Messages carry paths, names and reasons from outside: never markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_message, 1);

    addButtonsAndSetup(layout, QStringLiteral("确定"), QStringLiteral("取消"), close);
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

void MessageDlg::setMessage(const QString &text) { m_message->setText(text); }
QString MessageDlg::message() const { return m_message->text(); }

void MessageDlg::setCaption(const QString &caption)
{
    setWindowTitle(caption);
    m_caption->setText(caption);
}

// Only hides the button; it still exists and cancelPushButton still returns it.
void MessageDlg::hideCancelButton() { cancelButton->hide(); }
QPushButton *MessageDlg::okPushButton() const { return static_cast<QPushButton *>(okButton); }
QPushButton *MessageDlg::cancelPushButton() const { return static_cast<QPushButton *>(cancelButton); }
QPushButton *MessageDlg::closePushButton() const { return static_cast<QPushButton *>(closeButton); }
