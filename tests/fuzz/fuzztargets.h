#pragma once
// One entry point per reader of outside data. Each takes arbitrary bytes, runs
// them through the program's own parse functions and aborts when something
// that must always hold does not: libFuzzer drives them in the fuzz build, and
// the normal test run replays every stored input through the same functions.
#include <QByteArray>
#include <QList>

namespace FuzzTargets {

using Function = void (*)(const QByteArray &input);

struct Target
{
    const char *name;
    Function run;
};

const QList<Target> &all();
// Null when no target has that name.
Function byName(const char *name);

} // namespace FuzzTargets
