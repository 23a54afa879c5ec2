/*
 * Builds a dialog that lists the desktop applications given for one file, one row each in the
 * order of `_apps`, and reports which one was chosen. Because rows and `_apps` share that order,
 * `chosen()` maps the current row straight back to its entry. The Open button follows whether a
 * row is current. Activating a row or pressing Open accepts the dialog.
 */
#include "ui/open_with_dialog.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tamsel {

OpenWithDialog::OpenWithDialog(const QString& file_name, const QString& mime_type,
                               QList<DesktopApp> apps, QWidget* parent)
    : QDialog(parent), _apps(std::move(apps)) {
  setObjectName(QStringLiteral("open_with_dialog"));
  setWindowTitle(tr("Open with"));
  auto* layout = new QVBoxLayout(this);
  // With no applications the text says so and the list stays empty, so no row ever becomes current
  // and Open stays disabled.
  auto* intro = new QLabel(
      _apps.isEmpty()
          ? tr("No application is registered for %1 (%2). Install one, or open the file with "
               "Open.")
                .arg(file_name, mime_type)
          : tr("Choose the application that opens %1 (%2):").arg(file_name, mime_type));
  intro->setObjectName(QStringLiteral("open_with_intro"));
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  app_list = new QListWidget;
  app_list->setObjectName(QStringLiteral("app_list"));
  app_list->setAccessibleName(tr("Applications"));
  for (const DesktopApp& app : std::as_const(_apps)) {
    // An application without a name shows its id, and the tool tip always gives the id.
    auto* item = new QListWidgetItem(QIcon::fromTheme(app.icon),
                                     app.name.isEmpty() ? app.id : app.name, app_list);
    item->setToolTip(app.id);
  }
  intro->setBuddy(app_list);
  layout->addWidget(app_list);
  button_box = new QDialogButtonBox(QDialogButtonBox::Cancel);
  button_box->setObjectName(QStringLiteral("button_box"));
  open_btn = button_box->addButton(tr("Open"), QDialogButtonBox::AcceptRole);
  open_btn->setObjectName(QStringLiteral("open_btn"));
  open_btn->setAccessibleName(tr("Open"));
  open_btn->setEnabled(false);
  // currentRowChanged sends -1 when no row is current, which disables Open.
  connect(app_list, &QListWidget::currentRowChanged, this,
          [this](int row) { open_btn->setEnabled(row >= 0); });
  connect(app_list, &QListWidget::itemActivated, this, &QDialog::accept);
  connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(button_box);
  // Selecting the first row emits currentRowChanged, so Open starts enabled whenever there is an
  // application.
  if (!_apps.isEmpty())
    app_list->setCurrentRow(0);
  app_list->setFocus();
  resize(420, 360);
}

std::optional<DesktopApp> OpenWithDialog::chosen() const {
  const int row = app_list->currentRow();
  // Row -1 means nothing is selected, which includes an empty list.
  if (row < 0 || row >= _apps.size())
    return std::nullopt;
  return _apps[row];
}

} // namespace tamsel
