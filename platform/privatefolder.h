#pragma once
// Folders that only this user may enter (data, runtime sockets).
#include <QString>

// Whether path is a folder (not a link) of this user that nobody else may enter.
bool isPrivateFolder(const QString &path);
// path, made with its parents and set to mode 0700; empty unless it then is a private folder.
QString makePrivateFolder(const QString &path);
