/*
 * Moves a file to the trash through QFile and hands back Qt's error text when that fails.
 */
#include "platform/recyclebin.h"

#include <QFile>

namespace RecycleBin {

bool moveToRecycleBin(const QString &path, QString *error)
{
    QFile file(path);
    if (file.moveToTrash())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace RecycleBin
