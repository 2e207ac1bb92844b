#pragma once
#include <QByteArray>

// Which parts of the window the market switches off ("PC_CLIENT_MENU_BAR").
struct MenuBarConfig
{
    bool removeGameTab = false;
    bool hideSearch = false;
    bool removeAppsTab = false;
    bool valid = false; // the reply was JSON with a "recommendations" list
};

// Reads the reply body; anything unreadable leaves everything as built.
MenuBarConfig parseMenuBarConfig(const QByteArray &body);
