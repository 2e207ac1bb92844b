/*
 * Opens a folder through openFolder and, when no program takes it, shows a non-modal notice with
 * the folder's native path, selectable so it can be copied.
 */
#include "widgets/folderopening.h"

#include "widgets/openfolder.h"
#include "app/paths.h"
#include "widgets/messagedlg.h"

#include <QLabel>

QString folderNotOpenedText(const QString &folder)
{
    return QStringLiteral("没有找到可以打开文件夹的程序，请在文件管理器中打开：\n%1").arg(nativePath(folder));
}

void openFolderOrShowPath(QWidget *parent, const QString &folder)
{
    // An empty folder does nothing and shows nothing.
    if (folder.isEmpty() || openFolder(folder))
        return;
    auto *dlg = new MessageDlg(parent);
    // Nothing keeps the pointer, so closing the dialog deletes it.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setObjectName(QStringLiteral("FolderNotOpenedDialog"));
    dlg->setMessage(folderNotOpenedText(folder));
    // The path is there to be copied.
    if (auto *label = dlg->findChild<QLabel *>(QStringLiteral("labelMessage")))
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dlg->hideCancelButton();
    dlg->show();
}
