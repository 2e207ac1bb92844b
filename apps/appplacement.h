#pragma once
// Which apps go on which page of the app manager: the ones the filter lets
// through, in their order, a full page at a time. Decided without widgets.
#include "apps/appentry.h"

#include <QList>
#include <QString>

namespace AppPlacement {

// The pages for entries under filter (empty: every entry); no page when
// nothing passes.
QList<QList<AppEntryPtr>> pages(const QList<AppEntryPtr> &entries, const QString &filter);

} // namespace AppPlacement
