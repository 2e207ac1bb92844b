#pragma once
// The browser profile every market view shares: its disk cache and stored
// data live in the program's data folder and it asks pages for Chinese.
class QWebEngineProfile;

QWebEngineProfile *marketWebProfile();
// Before the application object exists: the web engine's own texts (error
// pages, input menus) in Chinese.
void prepareWebEngineLocale();
