#pragma once
// Small waits on a web view's page for the page bridge tests.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lumbra::test {

// Runs script in the page's main world and waits for its result (an invalid
// QVariant when the page did not answer within timeoutMs).
inline QVariant runScript(QWebEngineView *view, const QString &script, int timeoutMs = 10000)
{
    QVariant result;
    bool done = false;
    QEventLoop loop;
    view->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    return result;
}

// Waits until the page of the given path has loaded and the bridge has
// finished its work on it (it marks the document when done).
inline bool waitForBridge(QWebEngineView *view, const QString &path, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (view->url().path() == path
            && !runScript(view, QStringLiteral("document.documentElement.getAttribute('data-lumbra-bridge')"), 2000)
                    .toString()
                    .isEmpty())
            return true;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

// Waits until the view shows path and its document is complete.
inline bool waitForPage(QWebEngineView *view, const QString &path, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (view->url().path() == path
            && runScript(view, QStringLiteral("document.readyState"), 2000).toString() == QLatin1String("complete"))
            return true;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

inline void click(QWebEngineView *view, const QString &id)
{
    runScript(view, QStringLiteral("document.getElementById('%1').click(); true").arg(id));
}

} // namespace lumbra::test
