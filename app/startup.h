#pragma once
// What the command line of one start asks for.
#include <QString>
#include <QStringList>

struct StartupRequest
{
    // InstallOnPhones: "--serial SERIAL FILE..." (serial set) or
    // "--all-phones FILE..." (allPhones set), from scripts.
    enum Switch { None, Min, GetApp, Uninstall, Install, Setup, InstallOnPhones };
    Switch which = None;
    // The first argument, lower-cased; empty when there is none.
    QString firstArgument;
    // For an install: the arguments that end with ".apk" or the suffix of a
    // split set (".xapk", ".apks", ".apkm"; any letter case), in order.
    QStringList apkFiles;
    // Whether the window comes up minimised.
    bool minimized = false;
    // The phone the files go to (InstallOnPhones).
    QString serial;
    // The files go to every usable phone (InstallOnPhones).
    bool allPhones = false;
    // Why the command line cannot be followed (Chinese, for the terminal);
    // empty when it can.
    QString error;
};

// arguments as QCoreApplication::arguments() gives them (the program first).
StartupRequest parseCommandLine(const QStringList &arguments);

// Whether the first argument asks for the version ("--version" or
// "-version"): answered before the application object exists, so that it
// needs no display and touches neither the log nor the running instance.
bool isVersionRequest(const QString &firstArgument);

// The APK paths as absolute paths, relative ones taken from folder: a running
// instance that receives them works in a folder of its own.
QStringList absoluteApkPaths(const QStringList &files, const QString &folder);
