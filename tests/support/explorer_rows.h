#pragma once

// The object tree's rows in interface tests: found by key or place, read
// like the items they stand for, selected by keys.
#include "ui/explorer_items.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QItemSelectionModel>
#include <QModelIndex>
#include <QStringList>
#include <QTreeView>

#include <cstddef>
#include <ostream>

namespace tamsel::test {

// One row of the tree: a null row when there is none. Reads through `->`
// as the row's item would, and compares equal to nullptr when absent.
struct TreeRow {
  QModelIndex index; // column 0

  QVariant data(int column, int role) const { return index.siblingAtColumn(column).data(role); }
  QString text(int column) const { return data(column, Qt::DisplayRole).toString(); }
  QString toolTip(int column) const { return data(column, Qt::ToolTipRole).toString(); }
  QIcon icon(int column) const { return data(column, Qt::DecorationRole).value<QIcon>(); }
  const TreeRow* operator->() const { return this; }
  bool operator==(std::nullptr_t) const { return !index.isValid(); }
  friend void PrintTo(const TreeRow& row, std::ostream* out) {
    *out << (row.index.isValid() ? row.text(0).toStdString() : std::string("(no row)"));
  }
};

// The number of rows the tree shows (the ".." row included).
inline int row_count(const QTreeView* tree) {
  return tree->model()->rowCount();
}

// The row shown at `row`.
inline TreeRow row_at(const QTreeView* tree, int row) {
  return TreeRow{tree->model()->index(row, 0)};
}

// The row of `key`; an empty key finds the ".." row. Null when there is none.
inline TreeRow tree_row(const QTreeView* tree, const QString& key) {
  for (int i = 0; i < row_count(tree); ++i) {
    const TreeRow row = row_at(tree, i);
    if (key.isEmpty() ? row.data(0, ROLE_IS_UP).toBool() : row.data(0, ROLE_KEY).toString() == key)
      return row;
  }
  return {};
}

// The Name texts of the rows shown, in order.
inline QStringList row_names(const QTreeView* tree) {
  QStringList names;
  for (int i = 0; i < row_count(tree); ++i)
    names << row_at(tree, i).text(0);
  return names;
}

// The row's rectangle in the viewport.
inline QRect row_rect(const QTreeView* tree, const TreeRow& row) {
  return tree->visualRect(row.index);
}

// Selects or deselects one whole row.
inline void set_row_selected(QTreeView* tree, const TreeRow& row, bool selected = true) {
  tree->selectionModel()->select(
      row.index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                     QItemSelectionModel::Rows);
}

// Selects exactly the rows of `keys` (an empty key: the ".." row).
inline void select_rows(QTreeView* tree, const QStringList& keys) {
  tree->clearSelection();
  for (const QString& key : keys) {
    const TreeRow row = tree_row(tree, key);
    ASSERT_NE(row, nullptr) << key.toStdString();
    set_row_selected(tree, row);
  }
}

} // namespace tamsel::test
