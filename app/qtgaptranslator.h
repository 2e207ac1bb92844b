#pragma once
// The few texts of Qt's file choosers that the system's Chinese catalogue
// does not carry (the "Type" column's "Folder", "Drive", ...), whatever
// disambiguation Qt looks them up with.
#include <QTranslator>

class QtGapTranslator : public QTranslator
{
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};
