#pragma once

#include "s3/versions.h"

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tamsel {

// The text of a versioning state as the window shows it beside the bucket:
// "Versioning: enabled", "Versioning: suspended", "Versioning: never enabled".
QString versioning_label_text(VersioningState state);
// What the state means, one sentence.
QString versioning_meaning(VersioningState state);

// Shows a bucket's versioning, what each state means, and lets the user
// choose to enable or suspend it. Changes nothing itself: the caller asks and
// changes after Apply.
class VersioningDialog : public QDialog {
  Q_OBJECT
public:
  VersioningDialog(const QString& bucket, VersioningState state, QWidget* parent = nullptr);
  // Enabled or suspended; the current state until the user picks another.
  VersioningState chosen() const;

  QLabel* state_label = nullptr;
  QRadioButton* enabled_radio = nullptr;
  QRadioButton* suspended_radio = nullptr;
  QDialogButtonBox* button_box = nullptr;
  QPushButton* apply_btn = nullptr;

private:
  void _update_apply();

  VersioningState _state;
};

} // namespace tamsel
