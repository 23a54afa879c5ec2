#pragma once

#include "ui/desktop_apps.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QDialogButtonBox;
class QListWidget;
class QPushButton;

namespace tamsel {

// Asks which of the desktop's applications for a file's type opens it.
class OpenWithDialog : public QDialog {
  Q_OBJECT
public:
  OpenWithDialog(const QString& file_name, const QString& mime_type, QList<DesktopApp> apps,
                 QWidget* parent = nullptr);
  // The application chosen; absent while none is selected.
  std::optional<DesktopApp> chosen() const;

  QListWidget* app_list = nullptr;
  QDialogButtonBox* button_box = nullptr;
  QPushButton* open_btn = nullptr;

private:
  QList<DesktopApp> _apps;
};

} // namespace tamsel
