#pragma once
#include "widgets/dialog.h"

class QLabel;
class QPushButton;

// A question or notice with "确定" and "取消".
class MessageDlg : public Dialog
{
    Q_OBJECT
public:
    explicit MessageDlg(QWidget *parent = nullptr);

    void setMessage(const QString &text);
    QString message() const;
    // Window title and caption together (e.g. "错误").
    void setCaption(const QString &caption);
    // For plain notices that offer no choice.
    void hideCancelButton();

    QPushButton *okPushButton() const;
    QPushButton *cancelPushButton() const;
    QPushButton *closePushButton() const;

private:
    QLabel *m_caption = nullptr;
    QLabel *m_message = nullptr;
};
