#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

namespace tamsel {

class ConfigStore;

// The text of one entry of the profile list: "{name} [{source}]", then
// " — {region}" when the profile has a region, then "  (active)" when it is
// the active profile of the active source.
QString profile_entry_text(const QString& name, const QString& source, const QString& region,
                           const std::optional<QString>& active_name, const QString& active_source);

// Every profile the program can use (local, shared AWS configuration, the
// default chain), to create, edit, delete and activate them.
class ProfileManagerDialog : public QDialog {
  Q_OBJECT
public:
  explicit ProfileManagerDialog(ConfigStore& store, QWidget* parent = nullptr);

  // Rebuilds the list from the store, keeping the current entry where it is
  // still listed, and updates the buttons.
  void reload();
  std::optional<QString> _selected_name() const;
  QString _selected_source() const;
  void _on_selection_changed(int row);

  void _on_new();
  void _on_edit();
  void _on_delete();
  void _on_set_active();

  QListWidget* list = nullptr;
  QPushButton* new_btn = nullptr;
  QPushButton* edit_btn = nullptr;
  QPushButton* delete_btn = nullptr;
  QPushButton* active_btn = nullptr;
  QPushButton* close_btn = nullptr;

private:
  ConfigStore& _store;
};

// Runs the profile manager modally over `parent`.
void run_profile_manager(ConfigStore& store, QWidget* parent);

// Tests replace the dialog with a function that changes the store directly;
// an empty runner restores the dialog.
using ProfileManagerRunner = std::function<void(ConfigStore&, QWidget*)>;
void set_profile_manager_runner(ProfileManagerRunner runner);

} // namespace tamsel
