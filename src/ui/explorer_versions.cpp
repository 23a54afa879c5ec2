// Versions in the window: the bucket's versioning state beside its
// encryption tag, read on a worker, and the Versioning… dialog of the bucket
// list's context menu that enables or suspends it.
#include "ui/explorer.h"

#include "common/errors.h"
#include "common/log.h"
#include "s3/client.h"
#include "ui/dialogs.h"
#include "ui/theme/theme.h"
#include "ui/versioning_dialog.h"

#include <QLabel>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.ui.explorer");
}

} // namespace

// Starts hidden; `_update_versioning_label` shows it once a state is known for the open bucket.
QLabel* ExplorerWidget::_make_versioning_label(QWidget* parent) {
  versioning_label = new QLabel(parent);
  versioning_label->setObjectName(QStringLiteral("versioning_label"));
  versioning_label->setTextFormat(Qt::PlainText);
  set_role(versioning_label, QStringLiteral("muted"));
  versioning_label->hide();
  return versioning_label;
}

// Without a client the failure is only logged, and the label keeps what it showed.
void ExplorerWidget::_refresh_versioning() {
  if (_current_bucket.isEmpty())
    return;
  std::shared_ptr<S3Client> c;
  try {
    c = _background->client();
  } catch (...) {
    logger()->info("no client for versioning state: {}", error_text(std::current_exception()));
    return;
  }
  // The bucket travels with the request, so a state that arrives after a switch is stored under
  // the bucket it was read for.
  const QString bucket = _current_bucket;
  _background->_read(
      ReadKind::versioning, [c, b = bucket.toStdString()] { return c->get_bucket_versioning(b); },
      [this, bucket](const VersioningState& state) { _show_versioning(bucket, state); },
      [this, bucket](const std::exception_ptr& error) {
        // Some servers have no versioning at all; the bucket works without it.
        logger()->info("could not read the versioning of {}: {}", bucket.toStdString(),
                       error_text(error));
        // Forgetting the state turns Show versions off for the bucket until a later read succeeds.
        _versioning.reset();
        _update_versioning_label();
        _update_actions();
      });
}

// The stored pair may name a bucket other than the open one; every reader compares the name first.
void ExplorerWidget::_show_versioning(const QString& bucket, VersioningState state) {
  _versioning = std::make_pair(bucket, state);
  _update_versioning_label();
  // Show versions waits for the state: a folder listed before it was known
  // is listed again when the state says otherwise.
  if (bucket == _current_bucket && !_as_of && _versions_wanted() != _versions_listed)
    _load_view(false);
  _update_actions();
}

void ExplorerWidget::_update_versioning_label() {
  if (!versioning_label)
    return;
  // Hidden whenever the stored state is for another bucket or no bucket is open.
  if (!_versioning || _versioning->first != _current_bucket || _current_bucket.isEmpty()) {
    versioning_label->hide();
    return;
  }
  const QString text = versioning_label_text(_versioning->second);
  versioning_label->setText(text);
  versioning_label->setAccessibleName(text);
  versioning_label->setToolTip(dialogs::plain_tool_tip(versioning_meaning(_versioning->second)));
  versioning_label->show();
}

// Reads the state afresh, lets the user choose, asks to confirm, writes the choice and reads it
// back.
void ExplorerWidget::_on_versioning(const QString& bucket) {
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The state as it is now, whatever the label showed: another program may
  // have changed it.
  _background->_run_op(
      [c, b = bucket.toStdString()] { return c->get_bucket_versioning(b); },
      [this, c, bucket](const VersioningState& state) {
        _show_versioning(bucket, state);
        VersioningDialog dialog(bucket, state, this);
        // Cancelling or keeping the same state changes nothing on the server.
        if (dialogs::exec(dialog) != QDialog::Accepted || dialog.chosen() == state)
          return;
        const bool enable = dialog.chosen() == VersioningState::enabled;
        const QString question =
            enable ? tr("Enable versioning of bucket \"%1\"?\n\nEvery overwrite and every delete "
                        "will keep the old data as an older version, which is stored (and paid "
                        "for) until deleted. The bucket can be suspended later but never returns "
                        "to never enabled.")
                         .arg(bucket)
                   : tr("Suspend versioning of bucket \"%1\"?\n\nNew writes and deletes will keep "
                        "no older version. The versions that exist now stay.")
                         .arg(bucket);
        if (!dialogs::confirm(this, tr("Versioning"), question,
                              enable ? tr("Enable versioning") : tr("Suspend versioning")))
          return;
        _background->_run_op(
            [c, b = bucket.toStdString(), enable] {
              c->set_bucket_versioning(b, enable);
              // Read back after the write, so the label and message show what the server reports
              // rather than what was asked for.
              return c->get_bucket_versioning(b);
            },
            [this, bucket](const VersioningState& now) {
              _show_versioning(bucket, now);
              Q_EMIT status_message(now == VersioningState::enabled
                                        ? tr("Versioning of \"%1\" is enabled.").arg(bucket)
                                        : tr("Versioning of \"%1\" is suspended.").arg(bucket));
            },
            nullptr, false);
      },
      nullptr, false);
}

// ---- the versioning state ------------------------------------------------------------

std::optional<VersioningState> ExplorerWidget::versioning_state() const {
  // Nothing is known for a bucket other than the one the stored state was read for.
  if (!_versioning || _versioning->first != _current_bucket || _current_bucket.isEmpty())
    return std::nullopt;
  return _versioning->second;
}

} // namespace tamsel
