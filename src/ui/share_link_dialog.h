#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tamsel {

// The settings of presigned links: how long they work and, for downloads,
// whether the browser saves the object under its own name. When the
// credentials that sign end sooner, the dialog says when the links will
// really stop working and offers that limit. After the links are made it
// shows the one link (selectable, with Copy) and whether it was tried and
// worked. The links are made by whoever handles create_requested.
class ShareLinkDialog : public QDialog {
  Q_OBJECT
public:
  enum class Kind { Download, Upload };
  // `keys`: the objects (Download) or the folder (Upload) the links are for.
  ShareLinkDialog(Kind kind, const QStringList& keys,
                  std::optional<std::chrono::system_clock::time_point> credentials_expiry,
                  QWidget* parent = nullptr);

  // What the chooser says, before the credentials' limit.
  std::chrono::seconds wanted() const;
  bool save_as_name() const;
  // Upload: the file name typed.
  QString file_name() const;
  // Sets the chooser to the end of the credentials.
  void _use_credentials_limit();
  // Shows a link made and what trying it gave.
  void show_link(const QString& url, const QString& verdict);

  QSpinBox* amount_spin = nullptr;
  QComboBox* unit_combo = nullptr;
  QCheckBox* save_as_check = nullptr;
  QLineEdit* name_edit = nullptr;
  QLabel* limit_label = nullptr;
  QPushButton* limit_btn = nullptr;
  QLineEdit* link_edit = nullptr;
  QLabel* verdict_label = nullptr;
  QPushButton* copy_btn = nullptr;
  QPushButton* create_btn = nullptr;
  QDialogButtonBox* button_box = nullptr;

Q_SIGNALS:
  // Create was pressed: links that work for `expires_in` (within the
  // credentials' life) are wanted.
  void create_requested(std::chrono::seconds expires_in);

private:
  void _update_limit();

  Kind _kind;
  std::optional<std::chrono::system_clock::time_point> _expiry;
};

} // namespace tamsel
