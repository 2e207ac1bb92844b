#pragma once
// The download folder and the screenshot folder.
#include <QString>

class DownloadSettings
{
public:
    // Loaded on first use (folders created when missing); kept for the process.
    static DownloadSettings *instance();

    QString imagePath;
    QString downloadPath;

    // Store the field, then save both keys at once.
    void setImagePath(const QString &path);
    void setDownloadPath(const QString &path);
    // Writes "download" then "imagePath".
    void save();

private:
    DownloadSettings();
};
