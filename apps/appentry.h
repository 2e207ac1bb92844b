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

    // Takes the icon bytes; a picture that cannot be read, or whose size
    // would need more than a few megabytes to decode, shows the default icon.
    void setIconBytes(const QByteArray &bytes);
};

using AppEntryPtr = QSharedPointer<AppEntry>;
