/*
 * Supplies the text for each bucket versioning state and builds the dialog that lets the user move
 * between enabled and suspended. The dialog remembers the state it was opened with. chosen() reads
 * the two radio buttons and falls back to that state when neither is checked. Apply is enabled
 * only while chosen() differs from the original state, and each toggle of either radio recomputes
 * it, so the button tracks the selection.
 */
#include "ui/versioning_dialog.h"

#include "ui/dialogs.h"
#include "ui/theme/theme.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tamsel {

QString versioning_label_text(VersioningState state) {
  switch (state) {
  case VersioningState::enabled:
    return VersioningDialog::tr("Versioning: enabled");
  case VersioningState::suspended:
    return VersioningDialog::tr("Versioning: suspended");
  case VersioningState::never_enabled:
    // Breaking out lets the return below serve both never_enabled and any value outside the listed
    // cases.
    break;
  }
  return VersioningDialog::tr("Versioning: never enabled");
}

QString versioning_meaning(VersioningState state) {
  switch (state) {
  case VersioningState::enabled:
    return VersioningDialog::tr(
        "Every overwrite and every delete keeps the old data as an older version.");
  case VersioningState::suspended:
    return VersioningDialog::tr("New writes keep no older version; the versions that exist stay.");
  case VersioningState::never_enabled:
    break;
  }
  return VersioningDialog::tr("Overwrites and deletes keep no older data.");
}

VersioningDialog::VersioningDialog(const QString& bucket, VersioningState state, QWidget* parent)
    : QDialog(parent), _state(state) {
  setObjectName(QStringLiteral("versioning_dialog"));
  setWindowTitle(tr("Versioning of %1").arg(bucket));
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);

  state_label = dialogs::plain_label(
      versioning_label_text(state) + QStringLiteral("\n") + versioning_meaning(state), this);
  state_label->setObjectName(QStringLiteral("state_label"));
  state_label->setAccessibleName(tr("Current versioning"));
  layout->addWidget(state_label);

  // Grouping makes the two radios exclusive, so checking one unchecks the other and each change
  // fires toggled on both.
  auto* group = new QButtonGroup(this);
  // The ampersand gives Alt+E as a keyboard shortcut; the accessible name leaves it out.
  enabled_radio = new QRadioButton(tr("&Enable versioning"), this);
  enabled_radio->setObjectName(QStringLiteral("enabled_radio"));
  enabled_radio->setAccessibleName(tr("Enable versioning"));
  suspended_radio = new QRadioButton(tr("&Suspend versioning"), this);
  suspended_radio->setObjectName(QStringLiteral("suspended_radio"));
  suspended_radio->setAccessibleName(tr("Suspend versioning"));
  group->addButton(enabled_radio);
  group->addButton(suspended_radio);
  layout->addWidget(enabled_radio);
  auto* enabled_note = dialogs::plain_label(versioning_meaning(VersioningState::enabled), this);
  set_role(enabled_note, QStringLiteral("muted"));
  enabled_note->setIndent(24);
  layout->addWidget(enabled_note);
  layout->addWidget(suspended_radio);
  auto* suspended_note = dialogs::plain_label(versioning_meaning(VersioningState::suspended), this);
  set_role(suspended_note, QStringLiteral("muted"));
  suspended_note->setIndent(24);
  layout->addWidget(suspended_note);
  // For this state neither radio gets checked: the statement after this block checks one only for
  // the other two states. So chosen() returns never_enabled and Apply stays off until Enable is
  // picked.
  if (state == VersioningState::never_enabled) {
    auto* warning =
        dialogs::plain_label(tr("Versioning has never been enabled on this bucket. Once enabled, "
                                "it can be suspended but the bucket never returns to never "
                                "enabled."),
                             this);
    warning->setObjectName(QStringLiteral("never_note"));
    layout->addWidget(warning);
    // Nothing to suspend yet.
    suspended_radio->setEnabled(false);
  }
  (state == VersioningState::enabled ? enabled_radio : suspended_radio)
      ->setChecked(state != VersioningState::never_enabled);

  button_box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  button_box->setObjectName(QStringLiteral("button_box"));
  apply_btn = button_box->addButton(tr("&Apply"), QDialogButtonBox::AcceptRole);
  apply_btn->setObjectName(QStringLiteral("apply_btn"));
  connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(enabled_radio, &QRadioButton::toggled, this, &VersioningDialog::_update_apply);
  connect(suspended_radio, &QRadioButton::toggled, this, &VersioningDialog::_update_apply);
  layout->addWidget(button_box);
  // Runs once because toggled fires only on later changes. With the current state preselected,
  // Apply starts disabled.
  _update_apply();
}

VersioningState VersioningDialog::chosen() const {
  if (enabled_radio->isChecked())
    return VersioningState::enabled;
  if (suspended_radio->isChecked())
    return VersioningState::suspended;
  // Reached only when no radio is checked, which happens only for a never-enabled bucket before
  // the user picks Enable.
  return _state;
}

void VersioningDialog::_update_apply() {
  apply_btn->setEnabled(chosen() != _state);
}

} // namespace tamsel
