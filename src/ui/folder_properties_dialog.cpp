/*
 * Shows a live count of a folder: its S3 location, the running totals, a state line, and a table
 * of objects and bytes per storage class. The worker writes totals into the shared SummaryRelay,
 * and a 200 ms timer pulls a copy through get() and redraws, so widgets change only on the
 * dialog's thread. The Cancel button and closing the dialog both ask the relay's control to
 * cancel. finish() stops the timer, draws the last totals once more and puts the note in the state
 * label.
 */
#include "ui/folder_properties_dialog.h"

#include "common/text.h"
#include "ui/transfer_list.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tamsel {

FolderPropertiesDialog::FolderPropertiesDialog(const QString& bucket, const QString& prefix,
                                               std::shared_ptr<SummaryRelay> relay, QWidget* parent)
    : QDialog(parent), _relay(std::move(relay)) {
  setObjectName(QStringLiteral("folder_properties_dialog"));
  setWindowTitle(tr("Properties of %1").arg(prefix));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // Plain text, so a prefix holding markup characters shows as written.
  auto* where = new QLabel(QStringLiteral("s3://%1/%2").arg(bucket, prefix));
  where->setTextFormat(Qt::PlainText);
  where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  form->addRow(tr("Folder"), where);
  totals_label = new QLabel;
  totals_label->setObjectName(QStringLiteral("totals_label"));
  totals_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  form->addRow(tr("Contents"), totals_label);
  state_label = new QLabel(tr("Counting\u2026"));
  state_label->setObjectName(QStringLiteral("state_label"));
  form->addRow(tr("State"), state_label);
  layout->addLayout(form);
  classes_table = new QTableWidget(0, 3);
  classes_table->setObjectName(QStringLiteral("classes_table"));
  classes_table->setAccessibleName(tr("Objects per storage class"));
  classes_table->setHorizontalHeaderLabels({tr("Storage class"), tr("Objects"), tr("Size")});
  classes_table->horizontalHeader()->setStretchLastSection(true);
  classes_table->verticalHeader()->hide();
  classes_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(classes_table);
  button_box = new QDialogButtonBox(QDialogButtonBox::Close);
  button_box->setObjectName(QStringLiteral("button_box"));
  cancel_btn = button_box->addButton(tr("Cancel count"), QDialogButtonBox::ActionRole);
  cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
  // Cancel only asks the count to stop; the state label keeps "Counting…" until finish() is called
  // with a note.
  connect(cancel_btn, &QPushButton::clicked, this, [this] {
    _relay->control.cancel();
    cancel_btn->setEnabled(false);
  });
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(button_box);
  // Closing the dialog stops a count nobody looks at any more.
  connect(this, &QDialog::finished, this, [this] { _relay->control.cancel(); });
  _timer = new QTimer(this);
  _timer->setInterval(200);
  connect(_timer, &QTimer::timeout, this, &FolderPropertiesDialog::_refresh);
  _timer->start();
  // Drawn at once, so the dialog does not sit empty for the first 200 ms.
  _refresh();
  resize(520, 360);
}

void FolderPropertiesDialog::_refresh() {
  const FolderSummary s = _relay->get();
  // numerus(s.objects) picks the plural form, and the exact byte count follows the formatted size:
  // 3 objects of 2048 bytes read "3 object(s), …(2048 bytes)".
  totals_label->setText(tr("%n object(s), %1 (%2 bytes)", nullptr, numerus(s.objects))
                            .arg(format_size(s.bytes), QString::number(s.bytes)));
  // Setting the row count to the map's size drops the rows of classes no longer present; each
  // refresh then replaces every cell with a new item.
  classes_table->setRowCount(static_cast<int>(s.per_class.size()));
  int row = 0;
  // Each class maps to a pair: first is the object count, second the bytes.
  for (const auto& [name, totals] : s.per_class) {
    classes_table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(name)));
    classes_table->setItem(row, 1, new QTableWidgetItem(QString::number(totals.first)));
    classes_table->setItem(row, 2, new QTableWidgetItem(format_size(totals.second)));
    ++row;
  }
}

void FolderPropertiesDialog::finish(const QString& note) {
  _timer->stop();
  // This last pull catches totals the worker set after the timer's final tick.
  _refresh();
  state_label->setText(note);
  cancel_btn->setEnabled(false);
}

} // namespace tamsel
