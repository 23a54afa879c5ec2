/*
 * Asks how archived objects should be restored: the retrieval tier and how many days the temporary
 * copy should stay. The caller runs the dialog and, after it is accepted, reads tier() and days().
 * The combo's item data holds the service's tier name, so tier() returns that name whatever
 * language the visible text is in.
 */
#include "ui/restore_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tamsel {

RestoreDialog::RestoreDialog(const QStringList& keys, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("restore_dialog"));
  setWindowTitle(tr("Restore from archive"));
  auto* layout = new QVBoxLayout(this);
  // One key is named in the text; any other count, zero included, uses the %n plural form. Plain
  // text stops a key from being read as markup.
  auto* intro = new QLabel(
      keys.size() == 1 ? tr("Restore a temporary copy of %1 from the archive.").arg(keys.front())
                       : tr("Restore temporary copies of %n archived objects.", nullptr,
                            static_cast<int>(keys.size())));
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  tier_combo = new QComboBox;
  tier_combo->setObjectName(QStringLiteral("tier_combo"));
  tier_combo->setAccessibleName(tr("Retrieval tier"));
  // The data is the service's name; the text says what each costs in time.
  tier_combo->addItem(tr("Expedited (minutes; not for Deep Archive)"), QStringLiteral("Expedited"));
  tier_combo->addItem(tr("Standard (hours)"), QStringLiteral("Standard"));
  tier_combo->addItem(tr("Bulk (up to two days, cheapest)"), QStringLiteral("Bulk"));
  // Index 1 selects Standard by default.
  tier_combo->setCurrentIndex(1);
  form->addRow(tr("Retrieval &tier"), tier_combo);
  days_spin = new QSpinBox;
  days_spin->setObjectName(QStringLiteral("days_spin"));
  days_spin->setAccessibleName(tr("Days the copy stays"));
  // The copy can stay from 1 to 365 days, starting at 7.
  days_spin->setRange(1, 365);
  days_spin->setValue(7);
  form->addRow(tr("&Days the copy stays"), days_spin);
  layout->addLayout(form);
  button_box = new QDialogButtonBox(QDialogButtonBox::Cancel);
  button_box->setObjectName(QStringLiteral("button_box"));
  // Because Restore has AcceptRole, the box emits accepted(), which is connected to accept() just
  // below.
  button_box->addButton(tr("Restore"), QDialogButtonBox::AcceptRole)
      ->setObjectName(QStringLiteral("restore_btn"));
  connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(button_box);
}

QString RestoreDialog::tier() const {
  return tier_combo->currentData().toString();
}

int RestoreDialog::days() const {
  return days_spin->value();
}

} // namespace tamsel
