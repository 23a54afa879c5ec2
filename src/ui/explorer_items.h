#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include <optional>

class QTreeWidget;

namespace tamsel {

// Item data of the object tree. Column 0: the full key, whether the row is a
// folder, whether it is the row leading to the parent folder. Columns 1 and 2:
// the numeric sort value (bytes; seconds since the epoch).
inline constexpr int ROLE_KEY = Qt::UserRole;
inline constexpr int ROLE_IS_PREFIX = Qt::UserRole + 1;
inline constexpr int ROLE_IS_UP = Qt::UserRole + 2;
inline constexpr int ROLE_SORT = Qt::UserRole + 3;
// True for an object in an archive tier, which must be restored to be read.
inline constexpr int ROLE_ARCHIVED = Qt::UserRole + 4;

// Name of the row that leads to the parent folder.
inline const QString UP_LABEL = QStringLiteral("..");

// The parent folder of a prefix: "a/b/" gives "a/"; "a/" and "" give "".
QString parent_prefix(const QString& prefix);

// A row of the object tree. The parent row, then folders, then files stay in
// this order whichever way the header sorts; within each group the Name column
// compares lower-cased text by character code, Size and Modified their sort
// values (a missing one counts as 0).
class ObjectItem : public QTreeWidgetItem {
public:
  static constexpr int ItemType = QTreeWidgetItem::UserType + 1;

  explicit ObjectItem(const QStringList& texts) : QTreeWidgetItem(texts, ItemType) {}
  ObjectItem(QTreeWidget* tree, const QStringList& texts)
      : QTreeWidgetItem(tree, texts, ItemType) {}

  bool operator<(const QTreeWidgetItem& other) const override;
  void setData(int column, int role, const QVariant& value) override;
  QTreeWidgetItem* clone() const override;

  // What sorting and the filter compare. A folder of 100,000 rows takes some
  // two million comparisons to sort, so this is worked out once per row (and
  // again after its data changes), not per comparison.
  struct SortKey {
    int rank = 2; // the parent row 0, a folder 1, a file 2
    QString folded_name;
    double size = 0;
    double modified = 0;
  };
  const SortKey& sort_key() const;

  // Whether the filter hides the row. Kept beside the view's own record, which
  // is slow to query row by row.
  bool filtered_out = false;

private:
  mutable std::optional<SortKey> _sort_key;
};

// The filter of the object tree: hides each top-level row whose lower-cased
// Name text does not contain `needle` (trimmed and lower-cased by the caller)
// and shows the others; the parent row is always shown, and with an empty
// needle every row.
void filter_rows(QTreeWidget* tree, const QString& needle);

} // namespace tamsel
