#pragma once
// Where the user is put back when the app list is listed again (a rescan,
// an uninstall): the page of the list they were on, once the pages are
// there again. Decided without widgets; the form turns pages.

enum class AppListMode { Installed, Updates, Recommendations };

class AppListPosition
{
public:
    // The next phone starts from the top of its own list.
    void forget();
    // A new listing starts while mode's page pageIndex is on screen. Only a
    // list the user has seen has a place to go back to; a listing broken off
    // by the next one keeps the place of the list before it.
    void remember(AppListMode mode, int pageIndex);
    // The installed pages are listed: whether to go back to the kept
    // installed page now. A kept update page waits for the market's answer;
    // any other kept place is dropped.
    bool restoreOnListed(AppListMode shown);
    // The market's update answer is in (or failed): whether to go back to
    // the kept update page. Either way nothing is kept after it.
    bool restoreOnUpdates(AppListMode shown);
    // Nothing is kept (no update check follows, or it failed).
    void drop() { m_keep = false; }

    // Whether a listing is running that replaces one the user saw.
    bool isKept() const { return m_keep; }
    // The kept page within a list of pageCount pages (-1 for none).
    int keptPage(int pageCount) const;

private:
    bool m_listShown = false; // this phone's list has been on screen
    bool m_keep = false;      // the listing running replaces one the user saw
    AppListMode m_keptMode = AppListMode::Installed;
    int m_keptPage = 0;
};
