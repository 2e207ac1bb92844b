#pragma once
#include <QString>

// Opens folder in the file manager (created first when missing). The main
// window gives up its always-on-top state meanwhile so the file manager can
// come to the front. False when no program took the folder.
bool openFolder(const QString &folder);
