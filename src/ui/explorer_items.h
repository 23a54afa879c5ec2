#pragma once

#include <QString>
#include <QTreeWidgetItem>

namespace tamsel {

// Item data of the object tree. Column 0: the full key, whether the row is a
// folder, whether it is the row leading to the parent folder. Columns 1 and 2:
// the numeric sort value (bytes; seconds since the epoch).
inline constexpr int ROLE_KEY = Qt::UserRole;
inline constexpr int ROLE_IS_PREFIX = Qt::UserRole + 1;
inline constexpr int ROLE_IS_UP = Qt::UserRole + 2;
inline constexpr int ROLE_SORT = Qt::UserRole + 3;

// Name of the row that leads to the parent folder.
inline const QString UP_LABEL = QStringLiteral("..");

// The parent folder of a prefix: "a/b/" gives "a/"; "a/" and "" give "".
QString parent_prefix(const QString& prefix);

// A row of the object tree. The parent row, then folders, then files stay in
// this order whichever way the header sorts; within each group the Name column
// compares lower-cased text, Size and Modified their sort values.
class ObjectItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override;
};

} // namespace tamsel
