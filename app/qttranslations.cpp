#include "app/qttranslations.h"

#include "app/qtgaptranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations()
{
    static QTranslator *translator = nullptr;
    if (translator)
        return true;
    auto *candidate = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!candidate->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qDebug().noquote() << "Qt translations qtbase_zh_CN not found in" << folder;
        delete candidate;
        return false;
    }
    QCoreApplication::installTranslator(candidate);
    translator = candidate;
    // Installed after Qt's catalogue, so it is asked first; it answers only
    // where that catalogue has nothing.
    QCoreApplication::installTranslator(new QtGapTranslator(QCoreApplication::instance()));
    // Dates, sizes and file type names in Qt's dialogs follow the default
    // locale: the program speaks Chinese whatever the session's language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    return true;
}
