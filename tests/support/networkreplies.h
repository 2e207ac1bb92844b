#pragma once
// Network replies an object (through its access managers) still waits for.
// With none in flight no late answer can reach the object: a test asks this
// instead of waiting a while to see that nothing more happens.
#include <QNetworkReply>
#include <QObject>

namespace lumbra::test {

inline int repliesInFlight(const QObject *owner)
{
    int count = 0;
    const QList<QNetworkReply *> replies = owner->findChildren<QNetworkReply *>();
    for (const QNetworkReply *reply : replies)
        count += reply->isFinished() ? 0 : 1;
    return count;
}

} // namespace lumbra::test
