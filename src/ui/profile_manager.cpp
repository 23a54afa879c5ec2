/*
 * Lists every profile the store knows, local ones, those from AWS configuration and the
 * environment entry, and lets the user create, edit, delete and activate them. Each list item
 * carries its (source, name) pair as UserRole data; selection, editing and activation read that
 * pair back instead of parsing the shown text. reload rebuilds the list from the store after each
 * change, restores the previous selection when its pair still exists, and updates which buttons
 * apply. run_profile_manager shows the dialog unless a runner has been installed in its place.
 */
#include "ui/profile_manager.h"

#include "common/errors.h"
#include "config/aws_config.h"
#include "config/config_store.h"
#include "ui/dialogs.h"
#include "ui/profile_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace tamsel {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

struct Entry {
  QString source;
  QString name;
  QString region;
};

// The (source, name) pair an item carries.
QStringList item_pair(const QListWidgetItem* item) {
  return item ? item->data(Qt::UserRole).toStringList() : QStringList();
}

} // namespace

// Name "prod", source "aws", region "eu-west-1", active and matching: "prod [aws] — eu-west-1
// (active)". Both name and source must match, so same-named profiles from two sources are told
// apart.
QString profile_entry_text(const QString& name, const QString& source, const QString& region,
                           const std::optional<QString>& active_name,
                           const QString& active_source) {
  QString text = QStringLiteral("%1 [%2]").arg(name, source);
  if (!region.isEmpty())
    text += QStringLiteral(" \u2014 ") + region;
  if (active_name && *active_name == name && active_source == source)
    text += QStringLiteral("  (active)");
  return text;
}

ProfileManagerDialog::ProfileManagerDialog(ConfigStore& store, QWidget* parent)
    : QDialog(parent), _store(store) {
  setWindowTitle(tr("Profiles"));
  setModal(true);
  resize(520, 360);

  list = new QListWidget(this);
  list->setObjectName(QStringLiteral("list"));
  list->setAccessibleName(tr("Profiles"));
  auto make_button = [this](const QString& text, const char* name) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    return button;
  };
  new_btn = make_button(tr("New\u2026"), "new_btn");
  edit_btn = make_button(tr("Edit\u2026"), "edit_btn");
  delete_btn = make_button(tr("Delete"), "delete_btn");
  active_btn = make_button(tr("Set active"), "active_btn");
  close_btn = make_button(tr("Close"), "close_btn");
  // Return in the dialog closes it.
  close_btn->setDefault(true);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {new_btn, edit_btn, delete_btn, active_btn})
    buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(close_btn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
  layout->addLayout(buttons);

  connect(new_btn, &QPushButton::clicked, this, &ProfileManagerDialog::_on_new);
  connect(edit_btn, &QPushButton::clicked, this, &ProfileManagerDialog::_on_edit);
  connect(delete_btn, &QPushButton::clicked, this, &ProfileManagerDialog::_on_delete);
  connect(active_btn, &QPushButton::clicked, this, &ProfileManagerDialog::_on_set_active);
  connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
  // Double-clicking an entry makes it active.
  connect(list, &QListWidget::itemDoubleClicked, this, &ProfileManagerDialog::_on_set_active);
  connect(list, &QListWidget::currentRowChanged, this,
          &ProfileManagerDialog::_on_selection_changed);

  reload();
}

void ProfileManagerDialog::reload() {
  // Read before clearing, so the same entry can be selected again after the rebuild.
  const QStringList previous = item_pair(list->currentItem());
  {
    // No button updates for the intermediate states of the rebuild.
    const QSignalBlocker blocker(list);
    list->clear();
  }
  const std::optional<std::string> active = _store.get_active();
  const std::optional<QString> active_name =
      active ? std::optional<QString>(qs(*active)) : std::nullopt;
  const QString active_source = qs(_store.get_active_source());

  std::vector<Entry> entries;
  for (const Profile& p : _store.list_profiles())
    entries.push_back({QString::fromLatin1(SOURCE_KEYRING), qs(p.name), qs(p.region)});
  // A failure here only warns; local profiles and the environment entry are still listed.
  try {
    for (const Profile& p : _store.external_profiles())
      entries.push_back({QString::fromLatin1(SOURCE_AWS), qs(p.name), qs(p.region)});
  } catch (const std::exception&) {
    dialogs::warning(this, tr("AWS profiles"), tr("Could not read AWS configuration."));
  }
  // The environment entry is always last and has no region.
  entries.push_back(
      {QString::fromLatin1(SOURCE_ENVIRONMENT), QString::fromLatin1(ENVIRONMENT_PROFILE), {}});

  {
    const QSignalBlocker blocker(list);
    for (const Entry& e : entries) {
      auto* item = new QListWidgetItem(
          profile_entry_text(e.name, e.source, e.region, active_name, active_source), list);
      item->setData(Qt::UserRole, QStringList{e.source, e.name});
      // When no pair matches, no item is current and the buttons show no selection.
      if (item_pair(item) == previous)
        list->setCurrentItem(item);
    }
  }
  // Called directly because the signals were blocked during the rebuild.
  _on_selection_changed(list->currentRow());
}

std::optional<QString> ProfileManagerDialog::_selected_name() const {
  const QStringList pair = item_pair(list->currentItem());
  // Also covers no current item, where item_pair gives an empty list.
  if (pair.size() != 2)
    return std::nullopt;
  return pair[1];
}

QString ProfileManagerDialog::_selected_source() const {
  const QStringList pair = item_pair(list->currentItem());
  return pair.size() == 2 ? pair[0] : QString();
}

void ProfileManagerDialog::_on_selection_changed(int /*row*/) {
  // Only local profiles can be edited or deleted; any entry can be made active.
  const bool local = _selected_source() == QLatin1String(SOURCE_KEYRING);
  edit_btn->setEnabled(local);
  delete_btn->setEnabled(local);
  active_btn->setEnabled(list->currentItem() != nullptr);
}

void ProfileManagerDialog::_on_new() {
  ProfileDialog dialog(_store, std::nullopt, this);
  if (dialogs::exec(dialog) == QDialog::Accepted)
    reload();
}

void ProfileManagerDialog::_on_edit() {
  const std::optional<QString> name = _selected_name();
  // The source is checked again here rather than trusting the buttons' enabled state.
  if (!name || _selected_source() != QLatin1String(SOURCE_KEYRING))
    return;
  std::optional<ProfileDialog> dialog;
  try {
    // Built inside the try but used after it, hence the optional.
    dialog.emplace(_store, name, this);
  } catch (const ValueError&) {
    // The profile went away behind the list's back: show the list as it is
    // now; the error itself goes on to the crash hook.
    reload();
    // Rethrown after the reload, so the error is not swallowed here.
    throw;
  }
  if (dialogs::exec(*dialog) == QDialog::Accepted)
    reload();
}

void ProfileManagerDialog::_on_delete() {
  const std::optional<QString> name = _selected_name();
  if (!name || _selected_source() != QLatin1String(SOURCE_KEYRING))
    return;
  const auto answer =
      dialogs::question(this, tr("Delete profile"), tr("Delete profile \"%1\"?").arg(*name));
  if (answer != QMessageBox::Yes)
    return;
  _store.delete_profile(name->toStdString());
  reload();
}

void ProfileManagerDialog::_on_set_active() {
  const std::optional<QString> name = _selected_name();
  if (!name)
    return;
  try {
    // Both lookup failures below give the same message and leave the list unchanged.
    _store.set_active(name->toStdString(), _selected_source().toStdString());
  } catch (const LookupError&) {
    dialogs::warning(this, tr("AWS profiles"),
                     tr("Profile is unavailable. Check AWS configuration."));
    return;
  } catch (const aws::ProfileFileError&) {
    dialogs::warning(this, tr("AWS profiles"),
                     tr("Profile is unavailable. Check AWS configuration."));
    return;
  }
  reload();
}

namespace {
// Created on first use and kept for the life of the process.
ProfileManagerRunner& runner() {
  static ProfileManagerRunner r;
  return r;
}
} // namespace

void set_profile_manager_runner(ProfileManagerRunner r) {
  runner() = std::move(r);
}

void run_profile_manager(ConfigStore& store, QWidget* parent) {
  // An installed runner replaces the dialog entirely; an empty one falls through to the dialog.
  if (const ProfileManagerRunner r = runner()) {
    r(store, parent);
    return;
  }
  ProfileManagerDialog dialog(store, parent);
  dialogs::exec(dialog);
}

} // namespace tamsel
