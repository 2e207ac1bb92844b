#pragma once
// The release history shown on the settings dialog's version page.
#include <QByteArray>
#include <QString>

struct ReleaseHistory
{
    bool valid = false;
    // One "<h2>版本号： NAME</h2>DESCRIPTION" block per release, newest first,
    // with the service's texts escaped: they are shown, never interpreted.
    QString html;
    // Of the newest release: its date ("yyyy-MM-dd", local time) and version name.
    QString date;
    QString version;
    int entries = 0;
};

// body: the answer of ".../version/client/1010/history", a JSON list of maps.
ReleaseHistory parseReleaseHistory(const QByteArray &body);

// Milliseconds since 1970-01-01 UTC as the local date "yyyy-MM-dd".
QString releaseDateText(qint64 milliseconds);
