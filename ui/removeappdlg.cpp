/*
 * Asks for confirmation before deleting the selected download tasks, with a check box for also
 * moving the downloaded files to the recycle bin. The constructor builds its own OK and cancel row
 * instead of calling addButtonsAndSetup, hands the buttons to the base's pointers and then calls
 * setupDialog. removeFile follows the box on each click.
 */
#include "ui/removeappdlg.h"

#include "ui/dialogchrome.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RemoveAppDlg::RemoveAppDlg(QWidget *parent)
    : Dialog(parent)
{
    QPushButton *close = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("RemoveAppDialog"), QStringLiteral("提示"),
                                           360, 190, &close);

    auto *heading = new QLabel(QStringLiteral("删除下载任务"), this);
    heading->setObjectName(QStringLiteral("labelHeading"));
    auto *question = new QLabel(QStringLiteral("确定要删除选中的任务吗?"), this);
    question->setObjectName(QStringLiteral("labelQuestion"));
    m_box = new QCheckBox(QStringLiteral("同时把下载文件移到回收站"), this);
    m_box->setObjectName(QStringLiteral("checkBoxRemoveFile"));
    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 4, 24, 0);
    body->addWidget(heading);
    body->addWidget(question);
    body->addWidget(m_box);
    // Stretch factor 1 gives the body all spare height, which keeps the button row at the bottom
    // of the fixed 190-pixel window.
    layout->addLayout(body, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *okB = makeDialogButton(this, QStringLiteral("确定"), QStringLiteral("okButton"), true);
    QPushButton *cancelB = makeDialogButton(this, QStringLiteral("取消"), QStringLiteral("cancelButton"), false);
    buttons->addWidget(okB);
    buttons->addWidget(cancelB);
    buttons->addSpacing(14);
    layout->addLayout(buttons);

    // The base's button pointers are filled in before setupDialog runs.
    okButton = okB;
    cancelButton = cancelB;
    closeButton = close;
    setupDialog();
    // clicked fires only on user clicks or click(), not on setChecked from code, so removeFile
    // changes only through that route.
    connect(m_box, &QCheckBox::clicked, this, &RemoveAppDlg::changeRemoveFile);
}

void RemoveAppDlg::changeRemoveFile()
{
    removeFile = m_box->isChecked();
}
