#pragma once

#include "s3/bulk.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace tamsel {

// One header, metadata entry or tag to set or remove on several objects,
// with the change and the objects it goes to shown before it is applied.
class BulkEditDialog : public QDialog {
  Q_OBJECT
public:
  explicit BulkEditDialog(const QStringList& keys, QWidget* parent = nullptr);
  BulkChange change() const;
  // Accepts when the change names something valid; else says what is wrong.
  void _apply();

  QComboBox* kind_combo = nullptr;
  QComboBox* header_combo = nullptr;
  QLineEdit* name_edit = nullptr;
  QLineEdit* value_edit = nullptr;
  QCheckBox* remove_check = nullptr;
  QLabel* preview_label = nullptr;
  QDialogButtonBox* button_box = nullptr;

private:
  void _update();
  QStringList _keys;
};

// The outcome per object of a bulk change, in a window of its own.
class BulkResultsDialog : public QDialog {
  Q_OBJECT
public:
  BulkResultsDialog(const QString& change, const std::vector<BulkOutcome>& outcomes,
                    QWidget* parent = nullptr);
  QLabel* summary_label = nullptr;
  QTableWidget* results_table = nullptr;
};

} // namespace tamsel
