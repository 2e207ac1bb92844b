#include "widgets/uiresources.h"

#include <QFile>
#include <QFont>
#include <QString>

static void initResourcesOnce()
{
    Q_INIT_RESOURCE(resources);
    // The forms ask for a Windows font; on Linux the Chinese font Debian ships stands in.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
}

void initUiResources()
{
    static const bool done = (initResourcesOnce(), true);
    Q_UNUSED(done);
}

QString resourceStyleSheet(const QString &name)
{
    initUiResources();
    QFile file(QStringLiteral(":/Resources/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
