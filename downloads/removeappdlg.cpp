/*
 * Builds the delete-confirmation dialog. setupDialogFrame() makes the frame and returns its
 * layout; the heading, the question and the check box go into a padded column inside it;
 * addButtonsAndSetup() adds the confirm and cancel buttons. The public removeFile mirrors the
 * check box and is updated through changeRemoveFile().
 */
#include "downloads/removeappdlg.h"

#include "widgets/dialogchrome.h"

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
    layout->addLayout(body, 1);

    addButtonsAndSetup(layout, QStringLiteral("确定"), QStringLiteral("取消"), close);
    connect(m_box, &QCheckBox::clicked, this, &RemoveAppDlg::changeRemoveFile);
}

void RemoveAppDlg::changeRemoveFile()
{
    // Only the box's clicked signal calls this, so a setChecked() from code leaves removeFile
    // unchanged.
    removeFile = m_box->isChecked();
}
