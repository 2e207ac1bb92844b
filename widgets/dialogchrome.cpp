/*
 * Builders shared by the small windows. setupDialogFrame names, sizes and styles a window and
 * returns its vertical layout, whose first row is the strip from makeDialogTitleBar. Callers then
 * add body rows and a button row made with makeDialogButton or addOpenFolderRow. The title strip
 * hands back its close button and caption label through optional out-pointers.
 */
#include "widgets/dialogchrome.h"

#include "widgets/uiresources.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QString dialogStyleSheet()
{
    return resourceStyleSheet(QStringLiteral("dialog.qss"));
}

QWidget *makeDialogTitleBar(QWidget *parent, const QString &caption, QPushButton **closeButton,
                            QLabel **captionLabel)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("dialogTitleBar"));
    // A plain QWidget only paints a style-sheet background with this attribute set.
    bar->setAttribute(Qt::WA_StyledBackground);
    // The 32-pixel strip holds the 24×24 close button and the 18-pixel icon.
    bar->setFixedHeight(32);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 0, 6, 0);
    layout->setSpacing(6);

    auto *icon = new QLabel(bar);
    icon->setObjectName(QStringLiteral("titleIcon"));
    // The logo is scaled to fit inside 18×18 with its aspect ratio kept.
    icon->setPixmap(QPixmap(QStringLiteral(":/Resources/title-logo.png")).scaled(18, 18, Qt::KeepAspectRatio,
                                                                                   Qt::SmoothTransformation));
    layout->addWidget(icon);

    auto *label = new QLabel(caption, bar);
    // Plain text keeps a caption from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(label);
    layout->addStretch();

    auto *close = new QPushButton(bar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFixedSize(24, 24);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QStringLiteral("关闭"));
    layout->addWidget(close);

    // Both out-pointers may be null, in which case nothing is handed back.
    if (closeButton)
        *closeButton = close;
    if (captionLabel)
        *captionLabel = label;
    return bar;
}

QPushButton *makeDialogButton(QWidget *parent, const QString &text, const QString &objectName, bool primary)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // primary is a dynamic property, which style sheet rules can match by attribute.
    button->setProperty("primary", primary);
    button->setMinimumSize(76, 28);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *addOpenFolderRow(QWidget *parent, QVBoxLayout *layout)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *button = makeDialogButton(parent, QStringLiteral("打开文件夹"), QStringLiteral("openFolderButton"), true);
    buttons->addWidget(button);
    // Adds the same 14-pixel right gap that the dialogs' OK and cancel rows use.
    buttons->addSpacing(14);
    layout->addLayout(buttons);
    return button;
}

QVBoxLayout *setupDialogFrame(QWidget *window, const QString &objectName, const QString &title,
                              int width, int height, QPushButton **closeButton, QLabel **captionLabel)
{
    window->setObjectName(objectName);
    window->setWindowTitle(title);
    window->setWindowIcon(QIcon(QStringLiteral(":/Resources/icon.png")));
    // A fixed size keeps the size that setRoundedFrame later reads unchanged.
    window->setFixedSize(width, height);
    window->setStyleSheet(dialogStyleSheet());
    auto *layout = new QVBoxLayout(window);
    // Leaves a 1-pixel edge on the top and sides and 12 pixels under the last row.
    layout->setContentsMargins(1, 1, 1, 12);
    layout->setSpacing(8);
    layout->addWidget(makeDialogTitleBar(window, QStringLiteral("提示"), closeButton, captionLabel));
    return layout;
}
