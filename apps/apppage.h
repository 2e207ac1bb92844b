#pragma once
#include "apps/appentry.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QGridLayout;

// One page of the app manager: a grid of 4 rows by 5 columns of cells, each
// with a check box, the icon ("labelImage") and the name ("labelName").
// Cells are made when first needed and reused when the page is filled anew.
class AppPage : public QWidget
{
    Q_OBJECT
public:
    explicit AppPage(QWidget *parent = nullptr);

    // Puts the entry into the next free cell; false when the page is full.
    bool addEntry(const AppEntryPtr &entry);
    // Empties every cell (kept for reuse) and the selection. A refill that
    // keeps the cells shown ends with hideUnused(), so that a cell showing the
    // same entry as before is left as it is.
    void clearEntries(bool hideCells = true);
    void hideUnused();

    int count() const { return int(m_order.size()); }
    bool isFull() const;
    QList<AppEntryPtr> entries() const { return m_order; }
    AppEntryPtr entry(QWidget *cell) const { return m_entries.value(cell); }
    // The cell that shows the index-th entry of the page.
    QWidget *cell(int index) const;
    QWidget *cellOf(const AppEntryPtr &entry) const;

    QWidget *selectedCell() const { return m_selected; }
    // Marks one cell as selected (nullptr: none).
    void select(QWidget *cell);
    // Shows the entry's icon again (it has changed).
    void refreshIcon(const AppEntryPtr &entry);

    static const char *selectedStyle();

signals:
    void showApp(QWidget *cell);
    void checkedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeCell();
    void fillCell(QWidget *cell, const AppEntryPtr &entry);

    QGridLayout *m_grid = nullptr;
    int curRow_ = 0;
    int curCol_ = 0;
    QList<QWidget *> m_cells;
    QList<AppEntryPtr> m_order;
    QHash<QWidget *, AppEntryPtr> m_entries;
    QHash<QWidget *, const AppEntry *> m_shown; // what each cell shows now
    QWidget *m_selected = nullptr;
};
