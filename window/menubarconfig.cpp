/*
 * Turns the market's menu-bar reply into switches: any reply that is not a JSON object holding a
 * "recommendations" list gives an invalid config with every flag off.
 */
#include "window/menubarconfig.h"

#include "app/json.h"

#include <QVariant>

MenuBarConfig parseMenuBarConfig(const QByteArray &body)
{
    MenuBarConfig config;
    bool ok = false;
    const QVariant tree = Json::parse(QString::fromUtf8(body), ok);
    if (!ok || tree.typeId() != QMetaType::QVariantMap)
        return config;
    const QVariant list = tree.toMap().value(QStringLiteral("recommendations"));
    if (list.typeId() != QMetaType::QVariantList)
        return config;
    // Valid as soon as the list exists, even an empty one or one naming nothing known.
    config.valid = true;
    for (const QVariant &item : list.toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QString name = item.toMap().value(QStringLiteral("item_name")).toString();
        // A containment test, so one item name may set more than one flag.
        if (name.contains(QStringLiteral("game_recommended")))
            config.removeGameTab = true;
        if (name.contains(QStringLiteral("game_search")))
            config.hideSearch = true;
        if (name.contains(QStringLiteral("app_manager")))
            config.removeAppsTab = true;
    }
    return config;
}
