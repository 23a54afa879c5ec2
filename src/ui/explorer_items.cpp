#include "ui/explorer_items.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace tamsel {

QString parent_prefix(const QString& prefix) {
  QString p = prefix;
  while (p.endsWith(QLatin1Char('/')))
    p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : p.left(slash + 1);
}

namespace {

int rank(const QTreeWidgetItem& item) {
  if (item.data(0, ROLE_IS_UP).toBool())
    return 0;
  return item.data(0, ROLE_IS_PREFIX).toBool() ? 1 : 2;
}

} // namespace

bool ObjectItem::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* tree = treeWidget();
  const int column = tree ? tree->sortColumn() : 0;
  const bool ascending = !tree || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
  const int a = rank(*this), b = rank(other);
  // Qt sorts descending by swapping the operands, so the groups keep their
  // order only if the comparison turns with the direction.
  if (a != b)
    return (a < b) == ascending;
  if (column == 0)
    return text(0).toLower() < other.text(0).toLower();
  return data(column, ROLE_SORT).toDouble() < other.data(column, ROLE_SORT).toDouble();
}

} // namespace tamsel
