#pragma once
#include <QString>
#include <QUrl>

// The search box's text as it is sent: at most its first 30 characters.
QString gameSearchText(const QString &input);

// The market's game search for text, with text encoded as one query value so
// that "&", "#" or "?" in it cannot change the request.
QUrl gameSearchUrl(const QString &baseUrl, const QString &text);
