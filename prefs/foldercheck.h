#pragma once
#include <QString>

// Whether files can be created in folder, tried with a probe file of a name
// that did not exist before (so a file of the user's is never touched), and
// the folder's full path. Empty when path is empty or nothing can be written.
QString checkedFolder(const QString &path);
