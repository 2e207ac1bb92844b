#pragma once
// The phone's answer to a failed install ("Failure [INSTALL_FAILED_...]") as
// one Chinese sentence the user can act on.
#include <QString>

// Unknown answers give "原因未知。" and are logged with their raw text.
QString installFailureReason(const QString &phoneText);
