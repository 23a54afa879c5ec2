/*
 * Provides two dialogs for bulk object changes. BulkEditDialog collects one tag, user-metadata or
 * system-header change and previews it against the selected keys. BulkResultsDialog lists the
 * outcome for each object afterwards. In the edit dialog, every input change reruns _update, which
 * toggles the fields and rewrites the preview from change(). The Apply button runs _apply, which
 * checks that same change() and accepts only when it passes. The caller then reads change() from
 * the accepted dialog.
 */
#include "ui/bulk_edit_dialog.h"

#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tamsel {

BulkEditDialog::BulkEditDialog(const QStringList& keys, QWidget* parent)
    : QDialog(parent), _keys(keys) {
  setObjectName(QStringLiteral("bulk_edit_dialog"));
  setWindowTitle(tr("Change selected objects"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  kind_combo = new QComboBox;
  kind_combo->setObjectName(QStringLiteral("kind_combo"));
  kind_combo->setAccessibleName(tr("What to change"));
  // The item order is the index mapping that change() and _update rely on: 0 is tag, 1 is metadata
  // and 2 is header.
  kind_combo->addItems({tr("Tag"), tr("User metadata"), tr("System header")});
  form->addRow(tr("&Change"), kind_combo);
  header_combo = new QComboBox;
  header_combo->setObjectName(QStringLiteral("header_combo"));
  header_combo->setAccessibleName(tr("Header"));
  // A header change takes its name from this fixed list, not from name_edit.
  for (const char* name : EDITABLE_HEADERS)
    header_combo->addItem(QString::fromLatin1(name));
  form->addRow(tr("&Header"), header_combo);
  name_edit = new QLineEdit;
  name_edit->setObjectName(QStringLiteral("name_edit"));
  name_edit->setAccessibleName(tr("Name"));
  form->addRow(tr("&Name"), name_edit);
  value_edit = new QLineEdit;
  value_edit->setObjectName(QStringLiteral("value_edit"));
  value_edit->setAccessibleName(tr("Value"));
  form->addRow(tr("&Value"), value_edit);
  remove_check = new QCheckBox(tr("&Remove it instead"));
  remove_check->setObjectName(QStringLiteral("remove_check"));
  form->addRow(QString(), remove_check);
  layout->addLayout(form);
  preview_label = new QLabel;
  preview_label->setObjectName(QStringLiteral("preview_label"));
  // The preview holds object keys and user-typed names, so it is never read as markup.
  preview_label->setTextFormat(Qt::PlainText);
  preview_label->setWordWrap(true);
  layout->addWidget(preview_label);
  button_box = new QDialogButtonBox(QDialogButtonBox::Cancel);
  button_box->setObjectName(QStringLiteral("button_box"));
  // Apply has AcceptRole, which makes the box emit accepted. That signal goes to _apply rather
  // than accept, so invalid input keeps the dialog open.
  button_box->addButton(tr("Apply to all"), QDialogButtonBox::AcceptRole)
      ->setObjectName(QStringLiteral("apply_btn"));
  connect(button_box, &QDialogButtonBox::accepted, this, &BulkEditDialog::_apply);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(button_box);
  connect(kind_combo, &QComboBox::currentIndexChanged, this, &BulkEditDialog::_update);
  connect(header_combo, &QComboBox::currentIndexChanged, this, &BulkEditDialog::_update);
  connect(name_edit, &QLineEdit::textChanged, this, &BulkEditDialog::_update);
  connect(value_edit, &QLineEdit::textChanged, this, &BulkEditDialog::_update);
  connect(remove_check, &QCheckBox::toggled, this, &BulkEditDialog::_update);
  // The first call sets the enabled states and the preview before the dialog is shown.
  _update();
  resize(520, sizeHint().height());
}

BulkChange BulkEditDialog::change() const {
  BulkChange c;
  const int kind = kind_combo->currentIndex();
  // Any index other than 0 or 1 maps to Header.
  c.kind = kind == 0   ? BulkChange::Kind::Tag
           : kind == 1 ? BulkChange::Kind::Metadata
                       : BulkChange::Kind::Header;
  // Tag and metadata names are trimmed; a header name is taken exactly as listed.
  c.name = c.kind == BulkChange::Kind::Header ? header_combo->currentText().toStdString()
                                              : name_edit->text().trimmed().toStdString();
  // Each byte of the UTF-8 name goes through std::tolower, so "X-Owner" becomes "x-owner".
  if (c.kind == BulkChange::Kind::Metadata)
    std::transform(c.name.begin(), c.name.end(), c.name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // A removal is encoded as an empty value. A value that is set is not trimmed, unlike the name.
  if (!remove_check->isChecked())
    c.value = value_edit->text().toStdString();
  return c;
}

void BulkEditDialog::_update() {
  const bool header = kind_combo->currentIndex() == 2;
  header_combo->setEnabled(header);
  name_edit->setEnabled(!header);
  value_edit->setEnabled(!remove_check->isChecked());
  // At most five keys are listed. With seven keys the preview shows the first five, then ", …",
  // with a count of 7.
  QString shown = _keys.mid(0, 5).join(QStringLiteral(", "));
  if (_keys.size() > 5)
    shown += QStringLiteral(", \u2026");
  preview_label->setText(tr("%1 On %2 objects: %3")
                             .arg(QString::fromStdString(describe_change(change())))
                             .arg(_keys.size())
                             .arg(shown));
}

void BulkEditDialog::_apply() {
  const BulkChange c = change();
  std::optional<std::string> problem;
  // Header changes are not checked here, since their names come from the fixed list. A tag is
  // checked as a one-entry set, with an empty value when it is being removed.
  if (c.kind == BulkChange::Kind::Metadata)
    problem = metadata_name_problem(c.name);
  else if (c.kind == BulkChange::Kind::Tag)
    problem = tags_problem({{c.name, c.value.value_or(std::string())}});
  if (problem) {
    dialogs::warning(this, tr("Nothing changed"),
                     QString::fromStdString(*problem) + QLatin1Char(' ') +
                         tr("Correct it and apply again."));
    return;
  }
  accept();
}

BulkResultsDialog::BulkResultsDialog(const QString& change,
                                     const std::vector<BulkOutcome>& outcomes, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("bulk_results_dialog"));
  setWindowTitle(tr("Changed objects"));
  auto* layout = new QVBoxLayout(this);
  // The success count is the total minus the failures: 10 outcomes with 3 failed gives "Done for 7
  // of 10 objects."
  const auto failed =
      std::count_if(outcomes.begin(), outcomes.end(), [](const BulkOutcome& o) { return !o.ok; });
  summary_label = new QLabel(tr("%1 Done for %2 of %3 objects.")
                                 .arg(change)
                                 .arg(static_cast<qsizetype>(outcomes.size()) - failed)
                                 .arg(outcomes.size()));
  summary_label->setObjectName(QStringLiteral("summary_label"));
  summary_label->setTextFormat(Qt::PlainText);
  summary_label->setWordWrap(true);
  layout->addWidget(summary_label);
  // The table has one row per outcome, in the order given: key first, then that object's result
  // text.
  results_table = new QTableWidget(static_cast<int>(outcomes.size()), 2);
  results_table->setObjectName(QStringLiteral("results_table"));
  results_table->setAccessibleName(tr("Result per object"));
  results_table->setHorizontalHeaderLabels({tr("Object"), tr("Result")});
  results_table->horizontalHeader()->setStretchLastSection(true);
  results_table->verticalHeader()->hide();
  // The results are read-only.
  results_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int r = 0; r < static_cast<int>(outcomes.size()); ++r) {
    const BulkOutcome& o = outcomes[static_cast<std::size_t>(r)];
    results_table->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(o.key)));
    results_table->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(o.text)));
  }
  // The key column fits its contents and the result column takes the rest of the width.
  results_table->resizeColumnToContents(0);
  layout->addWidget(results_table);
  // Close has RejectRole, so rejected closes the dialog.
  auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);
  resize(640, 420);
}

} // namespace tamsel
