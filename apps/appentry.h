#pragma once
#include "apps/app.h"

#include <QImage>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>

// One app as the app manager shows it. Pages and the filter share the same
// entry, so a check mark survives a rebuilt page.
struct AppEntry
{
    App app;
    bool checked = false;
    QString description;
    QString newVersionText;
    int versionCode = 0;
    QImage icon;            // 60 x 60
    QPixmap pixmap;         // the icon, ready for the cells
    QString key;            // game id, or the package name for apps the market does not know
    QString iconUrl;        // recommended games: where the icon comes from

    void setIconBytes(const QByteArray &bytes)
    {
        app.icon = bytes;
        icon = app.iconPixmap();
        pixmap = QPixmap::fromImage(icon);
    }
};

using AppEntryPtr = QSharedPointer<AppEntry>;
