/*
 * Builds the dialog for one object's properties: a read-only form from property_lines, then an
 * editable storage class, six header fields and two name/value tables for user metadata and tags,
 * all inside a scroll area. Every editable widget is kept in a public member, and edit() reads
 * those members back into an ObjectEdit. Save runs _save, which checks that edit with edit_problem
 * and accepts only when no problem is found; Close rejects. edit() dereferences the combo and both
 * tables, so it can be used only once the constructor has finished.
 */
#include "ui/properties_dialog.h"

#include "common/text.h"
#include "ui/dialogs.h"
#include "ui/transfer_list.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <chrono>

namespace tamsel {

namespace {

// Reads the bytes of the std::string as UTF-8, which is what fromStdString assumes.
QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// duration_cast drops any fraction of a second, and formatting in UTC keeps the text the same in
// every time zone; for example, epoch plus 90061 s gives "1970-01-02 01:01:01 UTC".
QString utc_text(std::chrono::system_clock::time_point time) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral(" UTC");
}

// The storage classes offered; the object's own is added when it is another.
const char* const STORAGE_CLASSES[] = {
    "STANDARD",   "STANDARD_IA", "ONEZONE_IA",   "INTELLIGENT_TIERING",
    "GLACIER_IR", "GLACIER",     "DEEP_ARCHIVE", "REDUCED_REDUNDANCY"};

// Rows keep the table's order. A cell with no item reads as an empty string, so blank and
// duplicate rows are returned as they are rather than skipped.
std::vector<std::pair<std::string, std::string>> table_rows(const QTableWidget* table) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int r = 0; r < table->rowCount(); ++r) {
    auto text = [&](int column) {
      const QTableWidgetItem* item = table->item(r, column);
      return item ? item->text().toStdString() : std::string();
    };
    rows.emplace_back(text(0), text(1));
  }
  return rows;
}

} // namespace

// add drops every line whose value is empty, so fields the object lacks add nothing. The Size text
// always contains " bytes", so a size line is present even for zero bytes.
std::vector<std::pair<QString, QString>> property_lines(const ObjectProperties& p) {
  std::vector<std::pair<QString, QString>> lines;
  auto add = [&lines](const QString& label, const QString& value) {
    if (!value.isEmpty())
      lines.emplace_back(label, value);
  };
  add(PropertiesDialog::tr("Bucket"), q(p.bucket));
  add(PropertiesDialog::tr("Key"), q(p.key));
  add(PropertiesDialog::tr("Size"),
      PropertiesDialog::tr("%1 bytes (%2)").arg(QString::number(p.size), format_size(p.size)));
  if (p.last_modified)
    add(PropertiesDialog::tr("Last modified"), utc_text(*p.last_modified));
  add(PropertiesDialog::tr("ETag"), q(p.etag));
  // The kind is only named for COMPOSITE and FULL_OBJECT; any other type leaves out the
  // parenthesis. For example, algorithm "CRC32" with type "FULL_OBJECT" gives "CRC32 <checksum>
  // (of the full object)".
  if (!p.checksum_algorithm.empty()) {
    QString kind;
    if (p.checksum_type == "COMPOSITE")
      kind = PropertiesDialog::tr("composite, of the parts' checksums");
    else if (p.checksum_type == "FULL_OBJECT")
      kind = PropertiesDialog::tr("of the full object");
    add(PropertiesDialog::tr("Checksum"),
        kind.isEmpty()
            ? QStringLiteral("%1 %2").arg(q(p.checksum_algorithm), q(p.checksum))
            : QStringLiteral("%1 %2 (%3)").arg(q(p.checksum_algorithm), q(p.checksum), kind));
  }
  // The two known values get a readable name, and any other value is shown as given. An empty
  // value stays empty, so no line is added for it.
  QString encryption = q(p.server_side_encryption);
  if (p.server_side_encryption == "AES256")
    encryption = QStringLiteral("SSE-S3 (AES256)");
  else if (p.server_side_encryption == "aws:kms")
    encryption = QStringLiteral("SSE-KMS (aws:kms)");
  add(PropertiesDialog::tr("Server-side encryption"), encryption);
  add(PropertiesDialog::tr("KMS key"), q(p.kms_key_id));
  add(PropertiesDialog::tr("Version ID"), q(p.version_id));
  // The line needs a mode; the retain-until text is inserted exactly as the service gave it.
  if (!p.object_lock_mode.empty())
    add(PropertiesDialog::tr("Object lock"),
        PropertiesDialog::tr("%1 until %2")
            .arg(q(p.object_lock_mode), q(p.object_lock_retain_until)));
  add(PropertiesDialog::tr("Legal hold"), q(p.legal_hold));
  add(PropertiesDialog::tr("Archive tier"), q(p.archive_status));
  // A result from restore_state takes precedence. "archived, not restored" is shown only when
  // there is no restore state and is_archived holds; in any other case no Restore line is added.
  if (auto state = restore_state(p.restore)) {
    add(PropertiesDialog::tr("Restore"),
        state->in_progress ? PropertiesDialog::tr("restore in progress")
                           : PropertiesDialog::tr("available until %1").arg(q(state->expiry)));
  } else if (is_archived(p.storage_class, p.archive_status)) {
    add(PropertiesDialog::tr("Restore"), PropertiesDialog::tr("archived, not restored"));
  }
  return lines;
}

PropertiesDialog::PropertiesDialog(ObjectProperties properties, QWidget* parent)
    : QDialog(parent), _properties(std::move(properties)) {
  setObjectName(QStringLiteral("properties_dialog"));
  setWindowTitle(tr("Properties of %1").arg(q(_properties.key)));
  auto* outer = new QVBoxLayout(this);

  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  // Object names run value_0, value_1, … in the order the lines are shown, so a field's name
  // depends on how many lines come before it.
  int index = 0;
  for (const auto& [label, value] : property_lines(_properties))
    _add_value(form, label, value, ("value_" + std::to_string(index++)).c_str());

  storage_class_combo = new QComboBox;
  storage_class_combo->setObjectName(QStringLiteral("storage_class_combo"));
  storage_class_combo->setAccessibleName(tr("Storage class"));
  for (const char* name : STORAGE_CLASSES)
    storage_class_combo->addItem(QString::fromLatin1(name));
  // When the object's class is not one of the eight offered (an empty class included), it is
  // appended so that setCurrentText can select it.
  if (storage_class_combo->findText(q(_properties.storage_class)) < 0)
    storage_class_combo->addItem(q(_properties.storage_class));
  storage_class_combo->setCurrentText(q(_properties.storage_class));
  form->addRow(tr("Storage &class"), storage_class_combo);

  // The first element of each pair is the request argument name. It becomes the edit's object name
  // and the key in header_edits, which edit() writes back into the headers. The '&' marks the
  // mnemonic and is removed from the accessible name.
  const std::pair<const char*, QString> labels[] = {
      {"ContentType", tr("Content &type")},
      {"CacheControl", tr("Cac&he control")},
      {"ContentDisposition", tr("Content d&isposition")},
      {"ContentEncoding", tr("Content &encoding")},
      {"ContentLanguage", tr("Content &language")},
      {"Expires", tr("E&xpires")}};
  for (const auto& [name, label] : labels) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(QString(label).remove(QLatin1Char('&')));
    // A field is filled only when the header is present; otherwise it starts empty.
    if (auto it = _properties.headers.find(name); it != _properties.headers.end())
      edit->setText(q(it->second));
    header_edits[name] = edit;
    form->addRow(label, edit);
  }

  // The metadata is copied into rows in the container's own iteration order, because _make_table
  // takes a vector of pairs.
  std::vector<std::pair<std::string, std::string>> metadata(_properties.metadata.begin(),
                                                            _properties.metadata.end());
  layout->addWidget(new QLabel(tr("User metadata")));
  layout->addWidget(_make_table(metadata_table, "metadata_table", tr("User metadata"), metadata,
                                tr("Add entry"), tr("Remove entry")));
  layout->addWidget(new QLabel(tr("Tags")));
  layout->addWidget(_make_table(tags_table, "tags_table", tr("Tags"), _properties.tags,
                                tr("Add tag"), tr("Remove tag")));

  // With widgetResizable, the body takes the viewport's width, and only the height scrolls once
  // the rows no longer fit.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(body);
  outer->addWidget(scroll);

  // Save is wired to _save instead of accepted(), so a failing check keeps the dialog open. Close
  // emits rejected(), which rejects.
  button_box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close);
  button_box->setObjectName(QStringLiteral("button_box"));
  connect(button_box->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
          &PropertiesDialog::_save);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(button_box);
  resize(640, 720);
}

// Setting the cursor to 0 makes a long value show from its start rather than its end.
void PropertiesDialog::_add_value(QFormLayout* form, const QString& label, const QString& value,
                                  const char* name) {
  // A read-only line edit: selectable with the keyboard and the mouse, and
  // copied with the usual keys and its context menu.
  auto* edit = new QLineEdit(value);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(true);
  edit->setAccessibleName(label);
  edit->setCursorPosition(0);
  form->addRow(label, edit);
}

// The member is set through the reference before anything else uses it. t copies the pointer, so
// each button's lambda acts on this table.
QWidget* PropertiesDialog::_make_table(QTableWidget*& table, const char* name,
                                       const QString& accessible,
                                       const std::vector<std::pair<std::string, std::string>>& rows,
                                       const QString& add_text, const QString& remove_text) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  table = new QTableWidget(static_cast<int>(rows.size()), 2);
  table->setObjectName(QString::fromLatin1(name));
  table->setAccessibleName(accessible);
  table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  table->setMinimumHeight(120);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    table->setItem(r, 0, new QTableWidgetItem(q(rows[static_cast<std::size_t>(r)].first)));
    table->setItem(r, 1, new QTableWidgetItem(q(rows[static_cast<std::size_t>(r)].second)));
  }
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(add_text);
  add->setObjectName(QString::fromLatin1(name) + QStringLiteral("_add"));
  auto* remove = new QPushButton(remove_text);
  remove->setObjectName(QString::fromLatin1(name) + QStringLiteral("_remove"));
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addWidget(table);
  layout->addLayout(buttons);
  QTableWidget* t = table;
  // The new row gets two empty items so that table_rows and editing find real cells. It is then
  // made current, and its name cell is opened for typing.
  connect(add, &QPushButton::clicked, this, [t] {
    const int row = t->rowCount();
    t->insertRow(row);
    t->setItem(row, 0, new QTableWidgetItem);
    t->setItem(row, 1, new QTableWidgetItem);
    t->setCurrentCell(row, 0);
    t->editItem(t->item(row, 0));
  });
  // When no row is current, currentRow() is -1 and nothing is removed.
  connect(remove, &QPushButton::clicked, this, [t] {
    if (t->currentRow() >= 0)
      t->removeRow(t->currentRow());
  });
  return box;
}

// Header fields left empty are left out of the edit. Metadata names that differ only in case
// become one entry, and the later row's value wins. Tags are passed on as read, with blank and
// duplicate rows included.
ObjectEdit PropertiesDialog::edit() const {
  ObjectEdit e;
  for (const auto& [name, field] : header_edits)
    if (!field->text().isEmpty())
      e.headers[name] = field->text().toStdString();
  // Names are kept in lower case, as the service returns them.
  for (const auto& [name, value] : table_rows(metadata_table))
    e.metadata[ascii_lower(name)] = value;
  e.tags = table_rows(tags_table);
  e.storage_class = storage_class_combo->currentText().toStdString();
  return e;
}

// After a warning the dialog stays open with everything the user typed still in place.
void PropertiesDialog::_save() {
  const ObjectEdit e = edit();
  if (auto problem = edit_problem(e)) {
    dialogs::warning(this, tr("Properties not saved"),
                     q(*problem) + QLatin1Char(' ') + tr("Correct it and save again."));
    return;
  }
  accept();
}

} // namespace tamsel
