#include "platform/xdgfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace XdgFile {

bool write(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace XdgFile
