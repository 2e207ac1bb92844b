/*
 * Holds the one shared set of hooks, built on first use.
 */
#include "window/mainwindowhooks.h"

MainWindowHooks &MainWindowHooks::instance()
{
    static MainWindowHooks hooks;
    return hooks;
}
