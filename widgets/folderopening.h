#pragma once
// "打开" / "打开文件夹" buttons: the folder goes to the file manager; where
// none takes it, the user is shown where the folder is instead.
#include <QString>

class QWidget;

// The notice shown when no program opened folder.
QString folderNotOpenedText(const QString &folder);

// Opens folder; without a file manager shows its path in a message over parent.
void openFolderOrShowPath(QWidget *parent, const QString &folder);
