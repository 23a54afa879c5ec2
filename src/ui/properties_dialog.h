#pragma once

#include "s3/properties.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLineEdit;
class QTableWidget;

namespace tamsel {

namespace test {
class ExplorerAccess;
}

// One object's properties: what the service reported, every value
// selectable, and the headers, metadata, tags and storage class editable.
// Save accepts the dialog only when the edit passes the checks of names and
// tags; the caller saves edit() on a worker.
class PropertiesDialog : public QDialog {
  Q_OBJECT
public:
  explicit PropertiesDialog(ObjectProperties properties, QWidget* parent = nullptr);

  const ObjectProperties& properties() const { return _properties; }
  // What the fields hold now.
  ObjectEdit edit() const;
  // Checks the edit and accepts, or says what is wrong and stays open.
  void _save();

  // The fields, by their object names.
  QComboBox* storage_class_combo = nullptr;
  std::map<std::string, QLineEdit*> header_edits; // by request argument name
  QTableWidget* metadata_table = nullptr;
  QTableWidget* tags_table = nullptr;
  QDialogButtonBox* button_box = nullptr;

private:
  void _add_value(QFormLayout* form, const QString& label, const QString& value, const char* name);
  QWidget* _make_table(QTableWidget*& table, const char* name, const QString& accessible,
                       const std::vector<std::pair<std::string, std::string>>& rows,
                       const QString& add_text, const QString& remove_text);

  ObjectProperties _properties;
};

// The lines of the read-only part: (label, value) in the order shown, only
// those the object has.
std::vector<std::pair<QString, QString>> property_lines(const ObjectProperties& properties);

} // namespace tamsel
