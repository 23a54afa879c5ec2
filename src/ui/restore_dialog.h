#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QDialogButtonBox;
class QSpinBox;

namespace tamsel {

// Asks how to restore archived objects: the retrieval tier and how many
// days the restored copy stays.
class RestoreDialog : public QDialog {
  Q_OBJECT
public:
  explicit RestoreDialog(const QStringList& keys, QWidget* parent = nullptr);
  // "Expedited", "Standard" or "Bulk", as the service names them.
  QString tier() const;
  int days() const;

  QComboBox* tier_combo = nullptr;
  QSpinBox* days_spin = nullptr;
  QDialogButtonBox* button_box = nullptr;
};

} // namespace tamsel
