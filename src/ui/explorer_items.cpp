#include "ui/explorer_items.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <type_traits>

namespace tamsel {

QString parent_prefix(const QString& prefix) {
  QString p = prefix;
  while (p.endsWith(QLatin1Char('/')))
    p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : p.left(slash + 1);
}

namespace {

template <typename Row> auto* as_object_item(Row& row) {
  using Item = std::conditional_t<std::is_const_v<Row>, const ObjectItem, ObjectItem>;
  return row.type() == ObjectItem::ItemType ? static_cast<Item*>(&row) : nullptr;
}

ObjectItem::SortKey key_of(const QTreeWidgetItem& row) {
  ObjectItem::SortKey key;
  if (row.data(0, ROLE_IS_UP).toBool())
    key.rank = 0;
  else if (row.data(0, ROLE_IS_PREFIX).toBool())
    key.rank = 1;
  key.folded_name = row.text(0).toLower();
  key.size = row.data(1, ROLE_SORT).toDouble();
  key.modified = row.data(2, ROLE_SORT).toDouble();
  return key;
}

// Orders UTF-16 text by code point, as the service orders keys: a surrogate
// pair (a character beyond U+FFFF) sorts after every other UTF-16 unit.
bool less_by_code_point(QStringView a, QStringView b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end())
    return false;
  if (ia == a.end())
    return true;
  auto weight = [](char16_t unit) -> char32_t {
    if (unit >= 0xE000)
      return unit - 0x800;
    if (unit >= 0xD800)
      return unit + 0x2000;
    return unit;
  };
  return weight(ia->unicode()) < weight(ib->unicode());
}

} // namespace

const ObjectItem::SortKey& ObjectItem::sort_key() const {
  if (!_sort_key)
    _sort_key = key_of(*this);
  return *_sort_key;
}

void ObjectItem::setData(int column, int role, const QVariant& value) {
  _sort_key.reset();
  QTreeWidgetItem::setData(column, role, value);
}

QTreeWidgetItem* ObjectItem::clone() const {
  // The copy has this row's data but no place in a tree, so nothing hides it.
  auto* copy = new ObjectItem(*this);
  copy->filtered_out = false;
  return copy;
}

bool ObjectItem::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* tree = treeWidget();
  const int column = tree ? tree->sortColumn() : 0;
  const bool ascending = !tree || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
  const SortKey& a = sort_key();
  const ObjectItem* other_row = as_object_item(other);
  const SortKey other_key = other_row ? SortKey{} : key_of(other);
  const SortKey& b = other_row ? other_row->sort_key() : other_key;
  // Qt sorts descending by swapping the operands, so the groups keep their
  // order only if the comparison turns with the direction.
  if (a.rank != b.rank)
    return (a.rank < b.rank) == ascending;
  if (column == 1)
    return a.size < b.size;
  if (column == 2)
    return a.modified < b.modified;
  return less_by_code_point(a.folded_name, b.folded_name);
}

void filter_rows(QTreeWidget* tree, const QString& needle) {
  const QModelIndex root = tree->rootIndex();
  for (int i = 0, n = tree->topLevelItemCount(); i < n; ++i) {
    QTreeWidgetItem* row = tree->topLevelItem(i);
    ObjectItem* item = as_object_item(*row);
    const ObjectItem::SortKey other_key = item ? ObjectItem::SortKey{} : key_of(*row);
    const ObjectItem::SortKey& key = item ? item->sort_key() : other_key;
    const bool hide = !needle.isEmpty() && key.rank != 0 && !key.folded_name.contains(needle);
    const bool hidden = item ? item->filtered_out : tree->isRowHidden(i, root);
    if (hide == hidden)
      continue;
    // By row number: an item's own setHidden first looks for its row in the
    // whole list, which makes a pass over a large folder quadratic.
    tree->setRowHidden(i, root, hide);
    if (item)
      item->filtered_out = hide;
  }
}

} // namespace tamsel
