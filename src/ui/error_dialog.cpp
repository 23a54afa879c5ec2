#include "ui/error_dialog.h"

#include "flows/runner.h"
#include "s3/errors.h"
#include "s3/friendly.h"
#include "ui/dialogs.h"

namespace tamsel {

QString error_box_text(const std::exception_ptr& error) {
  // detail() for a storage error, the error's own text for any other.
  const QString technical = QString::fromStdString(failure_detail(error));
  if (const auto sentence = friendly_message(error))
    return QString::fromStdString(*sentence) + QStringLiteral("\n\n") + technical;
  return technical;
}

void show_error(QWidget* parent, const QString& title, const std::exception_ptr& error) {
  dialogs::critical(parent, title, error_box_text(error),
                    QString::fromStdString(error_repr(error)));
}

} // namespace tamsel
