/*
 * Answers only lookups in the QAbstractFileIconProvider context, matching the source text exactly
 * and ignoring disambiguation and count; every other lookup gets an empty string, which Qt treats
 * as untranslated.
 */
#include "app/qtgaptranslator.h"

#include <cstring>

QString QtGapTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!context || !sourceText || std::strcmp(context, "QAbstractFileIconProvider") != 0)
        return QString();
    static const struct { const char *source; const char *text; } texts[] = {
        {"Folder", "文件夹"}, {"Drive", "驱动器"}, {"File", "文件"}, {"Shortcut", "快捷方式"}, {"Unknown", "未知"},
    };
    for (const auto &t : texts) {
        if (std::strcmp(sourceText, t.source) == 0)
            return QString::fromUtf8(t.text);
    }
    if (std::strcmp(sourceText, "%1 File") == 0)
        return QStringLiteral("%1 文件");
    return QString();
}
