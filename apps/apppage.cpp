/*
 * Shows one page of the app grid, built of fixed-size cells placed by a row and column cursor.
 * Cells are created on demand and kept by position in m_cells. m_entries maps each cell to its
 * entry, m_order keeps the insertion order, and m_shown records what each cell last drew so a
 * refill can skip redrawing it. A refill runs clearEntries(), then addEntry() for each app, then
 * hideUnused() when the cells were kept shown. Left clicks on a filled cell become showApp(), and
 * check-box toggles update the entry and emit checkedChanged().
 */
#include "apps/apppage.h"

#include "apps/appmanagerrules.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
constexpr int cellWidth = 126;
constexpr int cellHeight = 104;
} // namespace

AppPage::AppPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("appPage"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(6, 6, 6, 6);
    m_grid->setSpacing(4);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

const char *AppPage::selectedStyle() { return "background-color:#B0C4DE;min-width:0"; }

bool AppPage::isFull() const
{
    // After the 20th entry the cursor sits at row 3, column 5, because addEntry() wraps only on
    // the next call; both positions count as full.
    return curRow_ >= AppManagerRules::pageRows
        || (curRow_ == AppManagerRules::pageRows - 1 && curCol_ >= AppManagerRules::pageColumns);
}

QWidget *AppPage::makeCell()
{
    auto *cell = new QWidget(this);
    cell->setObjectName(QStringLiteral("appItem"));
    cell->setAttribute(Qt::WA_StyledBackground);
    cell->setFixedSize(cellWidth, cellHeight);
    cell->setCursor(Qt::PointingHandCursor);
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    auto *box = new QCheckBox(cell);
    box->setObjectName(QStringLiteral("checkBox"));
    box->setCursor(Qt::ArrowCursor);
    top->addWidget(box, 0, Qt::AlignTop);
    auto *image = new QLabel(cell);
    image->setObjectName(QStringLiteral("labelImage"));
    image->setFixedSize(60, 60);
    image->setAlignment(Qt::AlignCenter);
    top->addWidget(image, 1, Qt::AlignHCenter);
    // A spacing as wide as the check box on the right balances it, so the icon stays centred in
    // the cell.
    top->addSpacing(box->sizeHint().width());
    layout->addLayout(top);

    auto *name = new QLabel(cell);
    name->setObjectName(QStringLiteral("labelName"));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    name->setWordWrap(true);
    layout->addWidget(name, 1);

    // The entry is looked up when the box is toggled, so a reused cell writes to its current
    // entry, and a cell with no entry does nothing.
    connect(box, &QCheckBox::toggled, this, [this, cell](bool on) {
        if (const AppEntryPtr e = m_entries.value(cell)) {
            e->checked = on;
            emit checkedChanged();
        }
    });
    // The filter lets eventFilter() see presses on the cell itself; presses on the check box go to
    // the box.
    cell->installEventFilter(this);
    return cell;
}

void AppPage::fillCell(QWidget *cell, const AppEntryPtr &entry)
{
    auto *image = cell->findChild<QLabel *>(QStringLiteral("labelImage"));
    auto *name = cell->findChild<QLabel *>(QStringLiteral("labelName"));
    auto *box = cell->findChild<QCheckBox *>(QStringLiteral("checkBox"));
    image->setPixmap(entry->pixmap);
    name->setText(AppManagerRules::cellLabel(entry->app.appName));
    // Rich text in a tool tip is only taken as such when it looks like it:
    // the escaped name inside a paragraph is always shown as the name.
    QString tip = entry->app.appName.toHtmlEscaped();
    if (!entry->app.packageName.isEmpty())
        tip += QStringLiteral("<br>") + entry->app.packageName.toHtmlEscaped();
    cell->setToolTip(QStringLiteral("<p>%1</p>").arg(tip));
    // Blocking signals stops the restored state from firing toggled, which would write it back and
    // emit checkedChanged().
    const QSignalBlocker blocker(box);
    box->setChecked(entry->checked);
}

bool AppPage::addEntry(const AppEntryPtr &entry)
{
    // The wrap is deferred: after the 5th entry curCol_ is 5, so the 6th goes to row 1, column 0.
    if (curCol_ >= AppManagerRules::pageColumns) {
        ++curRow_;
        curCol_ = 0;
    }
    if (curRow_ >= AppManagerRules::pageRows)
        return false;
    const int index = curRow_ * AppManagerRules::pageColumns + curCol_;
    // At the first entry of a refill, style sheets left on any cell, such as a selection
    // highlight, are cleared.
    if (index == 0) {
        for (QWidget *c : std::as_const(m_cells)) {
            if (!c->styleSheet().isEmpty())
                c->setStyleSheet(QString());
        }
    }
    // Cells are appended in filling order, so a cell's position in m_cells matches its grid slot,
    // which is fixed when it is created.
    QWidget *c = index < m_cells.size() ? m_cells.at(index) : nullptr;
    if (!c) {
        c = makeCell();
        m_cells.append(c);
        m_grid->addWidget(c, curRow_, curCol_);
    }
    m_entries.insert(c, entry);
    m_order.append(entry);
    // Pointer identity tells whether the cell already shows this same shared entry; it is redrawn
    // only if it showed another entry or was hidden.
    if (m_shown.value(c) != entry.data() || c->isHidden()) {
        fillCell(c, entry);
        m_shown.insert(c, entry.data());
        c->show();
    }
    ++curCol_;
    return true;
}

void AppPage::clearEntries(bool hideCells)
{
    // With hideCells false the cells and m_shown survive, so addEntry() can skip redrawing cells
    // that show the same entry again.
    for (QWidget *c : std::as_const(m_cells)) {
        if (hideCells) {
            c->hide();
            m_shown.remove(c);
        }
        if (c == m_selected)
            c->setStyleSheet(QString());
    }
    m_entries.clear();
    m_order.clear();
    m_selected = nullptr;
    curRow_ = 0;
    curCol_ = 0;
}

void AppPage::hideUnused()
{
    // Cells past the new count are hidden and forgotten, so reusing them later forces a redraw.
    for (int i = int(m_order.size()); i < m_cells.size(); ++i) {
        m_cells.at(i)->hide();
        m_shown.remove(m_cells.at(i));
    }
}

QWidget *AppPage::cell(int index) const
{
    // Cells beyond the current count give nullptr, even though the widget still exists.
    return index >= 0 && index < m_order.size() ? m_cells.at(index) : nullptr;
}

QWidget *AppPage::cellOf(const AppEntryPtr &entry) const
{
    // An entry not on this page gives index -1, which cell() turns into nullptr.
    const int index = int(m_order.indexOf(entry));
    return cell(index);
}

void AppPage::select(QWidget *cell)
{
    if (m_selected && m_selected != cell)
        m_selected->setStyleSheet(QString());
    // Only a cell that holds an entry can be selected; any other cell clears the selection.
    m_selected = m_entries.contains(cell) ? cell : nullptr;
    if (m_selected)
        m_selected->setStyleSheet(QString::fromLatin1(selectedStyle()));
}

void AppPage::refreshIcon(const AppEntryPtr &entry)
{
    if (QWidget *c = cellOf(entry))
        c->findChild<QLabel *>(QStringLiteral("labelImage"))->setPixmap(entry->pixmap);
}

bool AppPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *cell = qobject_cast<QWidget *>(watched);
        // Only a left press on a filled cell is taken; returning true consumes it, and every other
        // event goes on as usual.
        if (m_entries.contains(cell) && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            emit showApp(cell);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
