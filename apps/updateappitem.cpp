/*
 * One row of the update notice. setEntry stores the App and fills in the icon, name and newest
 * version; the button's click reaches the parameterless updateApp slot, which emits the
 * updateApp(App) signal with the stored app so that the notice can forward it.
 */
#include "apps/updateappitem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateAppItem::UpdateAppItem(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UpdateItemWidget"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("labelImage"));
    m_image->setFixedSize(60, 60);
    layout->addWidget(m_image);

    auto *texts = new QVBoxLayout;
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("labelName"));
    // Plain text, so a name holding markup is shown as it is written.
    m_name->setTextFormat(Qt::PlainText);
    texts->addWidget(m_name);
    auto *versionRow = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("最新版："), this);
    caption->setObjectName(QStringLiteral("label_3"));
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("labelVersion"));
    m_version->setTextFormat(Qt::PlainText);
    m_version->setStyleSheet(QStringLiteral("color:#01AF00"));
    versionRow->addWidget(caption);
    versionRow->addWidget(m_version, 1);
    texts->addLayout(versionRow);
    layout->addLayout(texts, 1);

    m_button = new QPushButton(QStringLiteral("更新"), this);
    m_button->setObjectName(QStringLiteral("pushButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_button);
    // qOverload<> picks the slot, and the clicked flag is dropped.
    connect(m_button, &QPushButton::clicked, this, qOverload<>(&UpdateAppItem::updateApp));
}

void UpdateAppItem::setEntry(const AppEntry &entry)
{
    m_app = entry.app;
    m_image->setPixmap(entry.pixmap);
    m_name->setText(entry.app.appName);
    m_version->setText(entry.newVersionText);
}

void UpdateAppItem::setIcon(const QPixmap &pixmap) { m_image->setPixmap(pixmap); }

// Before setEntry this sends a default-constructed App.
void UpdateAppItem::updateApp() { emit updateApp(m_app); }
