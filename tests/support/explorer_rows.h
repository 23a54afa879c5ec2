#pragma once

// The object tree's rows in interface tests: found by key, selected by keys.
#include "ui/explorer_items.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTreeWidget>

namespace tamsel::test {

// The row of `key`; an empty key finds the ".." row. Null when there is none.
inline QTreeWidgetItem* tree_row(const QTreeWidget* tree, const QString& key) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (key.isEmpty() ? item->data(0, ROLE_IS_UP).toBool()
                      : item->data(0, ROLE_KEY).toString() == key)
      return item;
  }
  return nullptr;
}

// Selects exactly the rows of `keys` (an empty key: the ".." row).
inline void select_rows(QTreeWidget* tree, const QStringList& keys) {
  tree->clearSelection();
  for (const QString& key : keys) {
    QTreeWidgetItem* item = tree_row(tree, key);
    ASSERT_NE(item, nullptr) << key.toStdString();
    item->setSelected(true);
  }
}

} // namespace tamsel::test
