#include "apps/installplanner.h"

#include <QFileInfo>

InstallPlan InstallPlanner::plan(const QString &file, const PhoneTraits &traits, QString *reason)
{
    Q_UNUSED(traits);
    InstallPlan result;
    const QFileInfo info(file);
    if (!info.isFile()) {
        if (reason)
            *reason = QStringLiteral("找不到安装文件，请重新选择。");
        return result;
    }
    InstallPart part;
    part.source.path = info.absoluteFilePath();
    part.source.size = info.size();
    part.name = QStringLiteral("base.apk");
    result.parts.append(part);
    return result;
}
