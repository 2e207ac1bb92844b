#include "apps/applistposition.h"

#include <QtGlobal>

void AppListPosition::forget()
{
    m_listShown = false;
    m_keep = false;
}

void AppListPosition::remember(AppListMode mode, int pageIndex)
{
    if (!m_listShown)
        return;
    m_listShown = false;
    m_keep = true;
    m_keptMode = mode;
    m_keptPage = qMax(pageIndex, 0);
}

bool AppListPosition::restoreOnListed(AppListMode shown)
{
    m_listShown = true;
    // The update pages come with the market's answer, which must not take
    // the user away from where they are put back.
    if (m_keep && shown == AppListMode::Installed && m_keptMode == AppListMode::Installed)
        return true;
    if (m_keep && m_keptMode != AppListMode::Updates)
        m_keep = false;
    return false;
}

bool AppListPosition::restoreOnUpdates(AppListMode shown)
{
    if (!m_keep)
        return false;
    m_keep = false;
    // Back on the update pages the user was on; the installed ones are back already.
    return m_keptMode == AppListMode::Updates && shown == AppListMode::Installed;
}

int AppListPosition::keptPage(int pageCount) const { return qMin(m_keptPage, pageCount - 1); }
