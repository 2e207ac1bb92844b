#pragma once
// The download folder and the screenshot folder.
#include <QString>

// The stored folder when it may be used: a folder of this user that nobody
// else can write to, not inside a temporary data folder; a missing one is made
// (one level) inside such a folder. Otherwise defaultPath, made when missing.
QString storedFolderOrDefault(const QString &stored, const QString &defaultPath);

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
    // Writes "download" then "imagePath"; a folder inside a temporary data
    // folder is not stored (its key is removed), so that a later start uses
    // its own default instead of recreating it.
    void save();

private:
    DownloadSettings();
};
