#pragma once
// Records every log message of the test process while installed, passing
// each on to the handler that was there before, so tests can wait for a log
// line the code under test writes.
#include <QString>

namespace lumbra::test {

class LogRecorder
{
public:
    static void install();
    static void uninstall();
    static void clear();
    // How many recorded messages contain text.
    static int count(const QString &text);
    static bool contains(const QString &text) { return count(text) > 0; }
};

} // namespace lumbra::test
