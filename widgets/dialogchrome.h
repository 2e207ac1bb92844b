#pragma once
// Building blocks shared by the small windows, so every one of them has the
// same title strip, buttons and style.
#include <QString>

class QLabel;
class QPushButton;
class QWidget;
class QVBoxLayout;

// The style sheet of the small windows (":/Resources/dialog.qss"), empty when missing.
QString dialogStyleSheet();

// A title strip: icon, caption label "titleLabel" and a close button
// "closeButton" (returned through closeButton).
QWidget *makeDialogTitleBar(QWidget *parent, const QString &caption, QPushButton **closeButton,
                            QLabel **captionLabel = nullptr);

// A push button of the dialogs; the primary one is drawn filled.
QPushButton *makeDialogButton(QWidget *parent, const QString &text, const QString &objectName, bool primary);

// The notices' last row: "打开文件夹" on the right, added to layout.
QPushButton *addOpenFolderRow(QWidget *parent, QVBoxLayout *layout);

// Gives the window its object name, fixed size and style, and an outer layout
// whose first row is the title strip.
QVBoxLayout *setupDialogFrame(QWidget *window, const QString &objectName, const QString &title,
                              int width, int height, QPushButton **closeButton, QLabel **captionLabel = nullptr);
