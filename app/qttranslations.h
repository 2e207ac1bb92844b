#pragma once
// Qt's own texts (file choosers, text field menus, standard buttons) in
// Chinese, from the system's Qt translations. False when they are not installed.
bool installQtTranslations();
