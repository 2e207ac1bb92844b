#pragma once
// A later start of the program hands its request to the running one: raise
// the window, quit for an uninstall, or queue the APK files it was given.
class MainWindow;
class SingleInstance;

class HandOver
{
public:
    static void connect(SingleInstance &instance, MainWindow &window);
};
