/*
 * Keeps the one current WindowHost in a file-level pointer; a host that goes away clears it only
 * if it is still the registered one.
 */
#include "widgets/windowhost.h"

namespace {
WindowHost *theHost = nullptr;
}

WindowHost::~WindowHost() { clearCurrent(this); }

WindowHost *WindowHost::current() { return theHost; }

void WindowHost::setCurrent(WindowHost *host) { theHost = host; }

void WindowHost::clearCurrent(WindowHost *host)
{
    if (theHost == host)
        theHost = nullptr;
}
