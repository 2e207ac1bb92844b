/*
 * Splits the entries that pass the filter into pages of pageSize, keeping their order: 45 matching
 * apps give pages of 20, 20 and 5.
 */
#include "apps/appplacement.h"

#include "apps/appmanagerrules.h"

QList<QList<AppEntryPtr>> AppPlacement::pages(const QList<AppEntryPtr> &entries, const QString &filter)
{
    QList<QList<AppEntryPtr>> pages;
    for (const AppEntryPtr &entry : entries) {
        if (!AppManagerRules::matchesFilter(entry->app.appName, entry->app.packageName, filter))
            continue;
        if (pages.isEmpty() || pages.last().size() >= AppManagerRules::pageSize)
            pages.append(QList<AppEntryPtr>());
        pages.last().append(entry);
    }
    return pages;
}
