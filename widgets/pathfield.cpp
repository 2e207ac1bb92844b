/*
 * Read-only line edit that keeps the full native path in m_path and shows a middle-elided copy
 * sized to its text area, redone on every setPath and every resize.
 */
#include "widgets/pathfield.h"

#include <QDir>
#include <QStyle>
#include <QStyleOptionFrame>

PathField::PathField(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
}

void PathField::setPath(const QString &path)
{
    m_path = QDir::toNativeSeparators(path);
    setToolTip(m_path);
    showPath();
}

QString PathField::elided(const QString &path, const QFontMetrics &metrics, int width)
{
    // A negative width, as on a very narrow field, is treated as zero.
    return metrics.elidedText(path, Qt::ElideMiddle, qMax(0, width));
}

void PathField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    showPath();
}

void PathField::showPath()
{
    // The text area: the field less its frame and the line edit's own margins.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    const int width = area.width() - margins.left() - margins.right() - 10;
    setText(elided(m_path, fontMetrics(), width));
    // Puts the cursor at the start so the beginning of the path is in view, not its end.
    setCursorPosition(0);
}
