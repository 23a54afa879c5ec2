// Presigned links: a download link for one object, a CSV of links for
// several, an upload link into a folder. Signed on a worker (the provider
// may renew the credentials); one link is tried before it is called working.
#include "ui/explorer.h"

#include "common/files.h"
#include "s3/client.h"
#include "s3/links.h"
#include "ui/dialogs.h"
#include "ui/share_link_dialog.h"

#include <QPointer>

#include <filesystem>
#include <memory>
#include <utility>

namespace tamsel {

namespace {

using Expiry = std::optional<std::chrono::system_clock::time_point>;

// Turns the HTTP status of the trial request into the text shown under a link. 200 and 206
// (partial content) count as working. Any other status, such as 403, counts as refused.
QString verdict_of(int status) {
  if (status == 200 || status == 206)
    return ExplorerWidget::tr("The link was tried and works.");
  return ExplorerWidget::tr("The link was tried and refused (HTTP %1). The object may be archived, "
                            "or these credentials may not read it.")
      .arg(status);
}

} // namespace

// Download links are for objects only: a selection that is empty or contains any folder does
// nothing.
void ExplorerWidget::_on_share_link() {
  const auto selected = _selected_objects();
  if (selected.empty() ||
      std::any_of(selected.begin(), selected.end(), [](const auto& s) { return s.second; }))
    return;
  QStringList keys;
  for (const auto& [key, is_prefix] : selected)
    keys << key;
  _open_link_dialog(keys, false);
}

// An upload link needs one selected row that is a folder. Its key becomes the start of the
// uploaded file's key.
void ExplorerWidget::_on_upload_link() {
  const auto selected = _selected_object();
  if (!selected || !selected->second)
    return;
  _open_link_dialog({selected->first}, true);
}

// The credentials' expiry is read on a worker first, since the provider may renew the credentials.
// Then the link dialog opens modally with that expiry. Each create request from the dialog makes
// links through _make_links.
void ExplorerWidget::_open_link_dialog(const QStringList& keys, bool upload) {
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString bucket = _current_bucket;
  _background->_run_op(
      [c] { return c->credentials_expiry(); },
      [this, c, bucket, keys, upload](const Expiry& expiry) {
        ShareLinkDialog dialog(upload ? ShareLinkDialog::Kind::Upload
                                      : ShareLinkDialog::Kind::Download,
                               keys, expiry, this);
        // alive becomes null once the dialog is destroyed, so a link that arrives after the dialog
        // closed is dropped instead of reaching a deleted dialog.
        QPointer<ShareLinkDialog> alive(&dialog);
        connect(&dialog, &ShareLinkDialog::create_requested, this,
                [this, c, bucket, keys, upload, expiry, alive](std::chrono::seconds expires_in) {
                  _make_links(c, bucket, keys, upload, expires_in, alive);
                });
        dialogs::exec(dialog);
      },
      nullptr, false);
}

void ExplorerWidget::_make_links(std::shared_ptr<S3Client> c, const QString& bucket,
                                 const QStringList& keys, bool upload,
                                 std::chrono::seconds expires_in,
                                 QPointer<ShareLinkDialog> dialog) {
  const std::string b = bucket.toStdString();
  // The end moment is fixed now, when the user asks, and every row of the CSV carries it.
  const auto ends = std::chrono::system_clock::now() + expires_in;
  if (upload) {
    const QString name = dialog->file_name().trimmed();
    // The name is added to the folder's key as it is, so an empty name, or one containing a slash,
    // would not be one file in that folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
      dialogs::warning(dialog, tr("Upload link"),
                       tr("Enter the name of the file to upload, without a slash."));
      return;
    }
    // The folder key ends in '/', so "photos/" plus "a.jpg" gives "photos/a.jpg".
    const std::string key = (keys.front() + name).toStdString();
    _background->_run_op([c, b, key, expires_in] { return c->presign("PUT", b, key, expires_in); },
                         [dialog](const std::string& url) {
                           if (dialog)
                             dialog->show_link(
                                 QString::fromStdString(url),
                                 tr("Anyone with this link can upload the file until it expires."));
                         },
                         nullptr, false);
    return;
  }
  if (keys.size() == 1) {
    // Read on the interface thread before the worker starts, because the worker must not touch the
    // dialog. When set, each link carries the disposition from attachment_disposition.
    const bool save_as = dialog->save_as_name();
    _background->_run_op(
        [c, b, k = keys.front().toStdString(), expires_in, save_as] {
          const std::string url =
              c->presign("GET", b, k, expires_in, save_as ? attachment_disposition(k) : "");
          return std::make_pair(url, c->check_link(url));
        },
        [dialog](const std::pair<std::string, int>& made) {
          if (dialog)
            dialog->show_link(QString::fromStdString(made.first), verdict_of(made.second));
        },
        nullptr, false);
    return;
  }
  // With several keys, the CSV file is chosen first; cancelling the file dialog makes no links at
  // all.
  const QString path = dialogs::save_file_name(dialog, tr("Save links"), tr("CSV files (*.csv)"),
                                               QStringLiteral("links.csv"));
  if (path.isEmpty())
    return;
  std::vector<std::string> all;
  for (const QString& k : keys)
    all.push_back(k.toStdString());
  const bool save_as = dialog->save_as_name();
  _background->_run_op(
      [c, b, all, expires_in, save_as, ends, file = std::filesystem::path(path.toStdString())] {
        std::vector<SharedLink> links;
        for (const std::string& k : all)
          links.push_back(
              {k, c->presign("GET", b, k, expires_in, save_as ? attachment_disposition(k) : ""),
               ends});
        // Only the first link is tried, and its verdict is the one the dialog shows.
        const int status = c->check_link(links.front().url);
        // The file is written only after every link is signed and the first one tried, so a throw
        // while signing leaves no file.
        write_atomically(file, links_csv(links), ".links-");
        return std::make_pair(links.front().url, status);
      },
      [dialog, path, count = keys.size()](const std::pair<std::string, int>& made) {
        if (dialog)
          dialog->show_link(
              QString::fromStdString(made.first),
              tr("Saved %n links to %1.", nullptr, static_cast<int>(count)).arg(path) +
                  QLatin1Char(' ') + verdict_of(made.second));
      },
      nullptr, false);
}

} // namespace tamsel
