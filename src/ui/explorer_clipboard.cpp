// The Explorer's own clipboard: copy or cut a selection, paste it into the
// current folder (also of another bucket of the same profile) as server-side
// copies, and rename, which is a move of one item within its folder.
#include "ui/explorer_clipboard.h"

#include "common/errors.h"
#include "common/text.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/explorer_items.h"

#include <algorithm>

namespace tamsel {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

} // namespace

// ---- plain decisions ------------------------------------------------------------

QString item_name(const QString& key) {
  // Every trailing slash is chopped first, so "a/b//" gives "b". When no slash remains,
  // lastIndexOf returns -1 and mid(0) keeps the whole name, so "c.txt" stays "c.txt".
  QString name = key;
  while (name.endsWith(QLatin1Char('/')))
    name.chop(1);
  return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// Keeps the order and count of the items, one target per item. The destination is the folder
// prefix plus the item's name, and a folder gets back the slash that item_name stripped. Example:
// ("a/b/", true) pasted into "x/" gives "x/b/", and ("a/c.txt", false) gives "x/c.txt".
std::vector<TransferTarget> paste_targets(const std::vector<std::pair<QString, bool>>& items,
                                          const QString& prefix) {
  std::vector<TransferTarget> targets;
  targets.reserve(items.size());
  for (const auto& [key, is_prefix] : items)
    targets.push_back(
        {key, is_prefix, prefix + item_name(key) + (is_prefix ? QStringLiteral("/") : QString())});
  return targets;
}

bool overlaps(const QString& source_bucket, const QString& bucket, const TransferTarget& target) {
  // Keys of different buckets never collide, so a paste into another bucket is never refused here.
  if (source_bucket != bucket)
    return false;
  const QString& from = target.source_key;
  const QString& to = target.destination_key;
  // A file overlaps only when its key stays the same. A folder also overlaps when either key
  // starts with the other, both ending in "/". Example: moving "a/" into "a/x/" gives "a/x/a/",
  // which starts with "a/", so it is refused. Moving "a/b/" to "b/" is not refused.
  return from == to || (target.is_prefix && (from.startsWith(to) || to.startsWith(from)));
}

// Scans in target order and returns a copy of the first hit, so the error names one destination
// even when several targets overlap.
std::optional<TransferTarget> first_overlap(const QString& source_bucket, const QString& bucket,
                                            const std::vector<TransferTarget>& targets) {
  const auto found = std::find_if(targets.begin(), targets.end(), [&](const TransferTarget& t) {
    return overlaps(source_bucket, bucket, t);
  });
  if (found == targets.end())
    return std::nullopt;
  return *found;
}

std::optional<QString> rename_name(const QString& input) {
  // Trims before checking, so " new.txt " gives "new.txt" and a blank input gives none.
  const QString name = input.trimmed();
  // The destination is the folder prefix plus this name, so a slash would place the item in
  // another folder.
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
      name == QLatin1String(".."))
    return std::nullopt;
  return name;
}

TransferTarget rename_target(const QString& key, bool is_prefix, const QString& prefix,
                             const QString& name) {
  // Example: key "a/b/", a folder, with prefix "a/" and name "c" gives "a/b/" → "a/c/". A file
  // "a/x.txt" with name "y.txt" gives "a/y.txt".
  return {key, is_prefix, prefix + name + (is_prefix ? QStringLiteral("/") : QString())};
}

std::pair<QString, QString> transfer_question(const QString& source_bucket, const QString& bucket,
                                              const std::vector<TransferTarget>& targets,
                                              bool move) {
  // One line "source → destination" per target, so the question lists every item of the paste.
  QStringList lines;
  for (const TransferTarget& target : targets)
    lines << target.source_key + QStringLiteral(" \u2192 ") + target.destination_key;
  QString text = ExplorerWidget::tr("Transfer %n selected item(s) from \"%1\" to \"%2\"?\n",
                                    nullptr, numerus(static_cast<std::int64_t>(targets.size())))
                     .arg(source_bucket, bucket) +
                 lines.join(QLatin1Char('\n')) +
                 ExplorerWidget::tr(
                     "\nExisting destination objects will be overwritten. The first error stops "
                     "the operation. Errors or cancellation do not roll back copies or "
                     "overwritten objects. ");
  // Only a move adds the text about deleted sources; a copy states that sources stay unchanged.
  if (move)
    text += ExplorerWidget::tr(
        "Each selected item is copied before its sources are deleted. A copy failure "
        "keeps that item\u2019s sources; deletion errors or cancellation may leave some "
        "sources deleted and others present. Earlier selected items may already have "
        "been moved.");
  else
    text += ExplorerWidget::tr("Source objects remain unchanged.");
  // The title is "Move" or "Copy", and the text follows.
  return {move ? ExplorerWidget::tr("Move") : ExplorerWidget::tr("Copy"), text};
}

QString transfer_title(int count, bool move) {
  return move ? ExplorerWidget::tr("Moving %n selected item(s)", nullptr, count)
              : ExplorerWidget::tr("Copying %n selected item(s)", nullptr, count);
}

QString transfer_done_message(int completed, bool move) {
  return move ? ExplorerWidget::tr("Moved %n selected item(s)", nullptr, completed)
              : ExplorerWidget::tr("Copied %n selected item(s)", nullptr, completed);
}

QString transfer_summary(const std::vector<TransferTarget>& targets, const QStringList& completed,
                         const QString& detail) {
  // Indexing relies on the workers finishing targets in order, so `completed` is a prefix of
  // `targets`.
  const auto n = static_cast<qsizetype>(targets.size());
  const qsizetype c = completed.size();
  // The run stopped at the item after the completed ones.
  const QString current = c < n ? targets[static_cast<std::size_t>(c)].source_key : QString();
  // Example: 5 targets and 2 completed gives "2/5", stopped at targets[2], and 5−2−1 = 2 not
  // started. If c reaches n, the stop key is empty and std::max keeps "not started" at 0 instead
  // of −1.
  return ExplorerWidget::tr("Completed selected items: %1/%2.\n")
             .arg(QString::number(c), QString::number(n)) +
         completed.join(QLatin1Char('\n')) +
         ExplorerWidget::tr(
             "\nStopped at: %1. This item may be partially transferred.\nNot started: %2.\n"
             "Destination copies and confirmed source deletions remain.\n\n")
             .arg(current, QString::number(std::max<qsizetype>(n - c - 1, 0))) +
         detail;
}

// ---- enabling rules ------------------------------------------------------------------

bool ExplorerWidget::_can_edit_selection() const {
  // Rename needs exactly one selected item and no running operation.
  return !_busy() && _selected_objects().size() == 1;
}

bool ExplorerWidget::_can_copy_selection() const {
  return !_busy() && !_selected_objects().empty();
}

bool ExplorerWidget::_can_paste() const {
  // Paste needs filled clipboard content and an open bucket. The folder may be the bucket's root.
  return _clipboard && !_current_bucket.isEmpty() && !_busy();
}

// ---- copy, cut and paste -----------------------------------------------------------

void ExplorerWidget::_copy_selection(bool move) {
  const auto selected = _selected_objects();
  // Cut is refused in read-only mode, while copy still fills the clipboard; a paste is refused
  // there later.
  if (selected.empty() || _busy() || (move && _read_only()))
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The content keeps the client it was filled with, so _paste can compare profiles. Keys are held
  // as std::string.
  auto content = std::make_shared<ExplorerClipboard>();
  content->client = std::move(c);
  content->source_bucket = _current_bucket.toStdString();
  for (const auto& [key, is_prefix] : selected)
    content->items.emplace_back(key.toStdString(), is_prefix);
  content->move = move;
  // A new shared_ptr each time gives the content a new identity, which forget_moved in
  // _transfer_items compares against.
  _clipboard = std::move(content);
  _update_actions();
}

void ExplorerWidget::_paste() {
  if (_busy() || !_clipboard || _current_bucket.isEmpty() || _read_only())
    return;
  // A local reference keeps the content alive for this call even if _clipboard is replaced.
  const std::shared_ptr<const ExplorerClipboard> content = _clipboard;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The profile is told by its name and endpoint: copies run with the
  // current client, which must reach the same storage with the same rights.
  if (c->profile_name() != content->client->profile_name() ||
      c->endpoint_url() != content->client->endpoint_url()) {
    dialogs::warning(this, tr("Paste"), tr("Copy and paste must use the same profile."));
    return;
  }
  std::vector<std::pair<QString, bool>> items;
  items.reserve(content->items.size());
  for (const auto& [key, is_prefix] : content->items)
    items.emplace_back(qs(key), is_prefix);
  // The destination is the current bucket and folder. The source bucket is the one copied from,
  // which may differ; the cut flag decides copy or move.
  _transfer_items(std::move(c), qs(content->source_bucket), _current_bucket,
                  paste_targets(items, _current_prefix), content->move);
}

// ---- rename --------------------------------------------------------------------------

void ExplorerWidget::_rename() {
  const auto selected = _selected_object();
  if (!selected || _busy() || _read_only())
    return;
  const auto [key, is_prefix] = *selected;
  const std::optional<QString> input =
      dialogs::text(this, tr("Rename"), tr("New name:"), item_name(key));
  if (!input)
    return;
  const std::optional<QString> name = rename_name(*input);
  // An empty name, ".", "..", or a name with a slash ends the rename without a message.
  if (!name)
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // A search result lives in a folder of its own below the current one.
  const TransferTarget target =
      rename_target(key, is_prefix, _search ? parent_prefix(key) : _current_prefix, *name);
  // A rename is always a move (last argument true) within the current bucket, so the source and
  // destination buckets are the same.
  _transfer_selection(std::move(c), _current_bucket, target.source_key, is_prefix,
                      target.destination_key, true);
}

// ---- the transfer of a selection ----------------------------------------------------

void ExplorerWidget::_transfer_selection(std::shared_ptr<S3Client> client,
                                         const QString& source_bucket, const QString& source_key,
                                         bool is_prefix, const QString& key, bool move) {
  // Wraps one rename target as a one-element list, with the current bucket as destination.
  _transfer_items(std::move(client), source_bucket, _current_bucket, {{source_key, is_prefix, key}},
                  move);
}

void ExplorerWidget::_transfer_items(std::shared_ptr<S3Client> client, const QString& source_bucket,
                                     const QString& bucket,
                                     const std::vector<TransferTarget>& targets, bool move) {
  if (bucket.isEmpty() || targets.empty())
    return;
  // Refused before anything is asked or sent.
  if (const std::optional<TransferTarget> overlap = first_overlap(source_bucket, bucket, targets)) {
    _background->_show_error(std::make_exception_ptr(
        TamselError(tr("Source and destination overlap.").toStdString(), "", bucket.toStdString(),
                    overlap->destination_key.toStdString())));
    return;
  }
  const auto [title, text] = transfer_question(source_bucket, bucket, targets, move);
  // No is the default button; any answer but Yes cancels.
  if (dialogs::question(this, title, text, QMessageBox::No) != QMessageBox::Yes)
    return;

  // Item holds std::string copies so the worker lambda owns its data instead of referring to the
  // QStrings in targets.
  struct Item {
    std::string source;
    bool is_prefix;
    std::string destination;
  };
  std::vector<Item> items;
  items.reserve(targets.size());
  for (const TransferTarget& t : targets)
    items.push_back({t.source_key.toStdString(), t.is_prefix, t.destination_key.toStdString()});
  // A move empties the clipboard unless it was filled anew meanwhile.
  const std::shared_ptr<const ExplorerClipboard> remembered = _clipboard;
  // Runs on both success and failure. It clears the clipboard only after a move, and only if
  // _clipboard still points to the content seen when the transfer started, so a copy made
  // meanwhile survives.
  auto forget_moved = [this, remembered, move] {
    if (move && _clipboard == remembered)
      _clipboard.reset();
    _update_actions();
  };
  // Written by the worker, read here only after its thread has ended.
  auto completed = std::make_shared<std::vector<std::string>>();

  // The work lambda, then the success and failure callbacks. The failure callback copies targets
  // for transfer_summary.
  _background->_run_transfer(
      transfer_title(static_cast<int>(targets.size()), move),
      [client = std::move(client), source = source_bucket.toStdString(), b = bucket.toStdString(),
       items = std::move(items), move,
       completed](const ProgressCallback& progress, TransferControl* control) {
        // Items run one after another. An exception from transfer leaves the loop before the
        // item's source is recorded, so completed lists only items whose transfer returned.
        for (const Item& item : items) {
          client->transfer(source, item.source, b, item.destination, item.is_prefix, move,
                           std::nullopt, progress, control);
          completed->push_back(item.source);
        }
      },
      [this, forget_moved, completed, move] {
        forget_moved();
        // The count comes from completed, which after success equals the number of targets.
        Q_EMIT status_message(transfer_done_message(static_cast<int>(completed->size()), move));
      },
      [this, forget_moved, completed, targets](const std::exception_ptr& error) {
        forget_moved();
        QStringList done;
        for (const std::string& key : *completed)
          done << qs(key);
        QString detail;
        // A TamselError contributes its own detail text; any other exception is turned into text
        // by error_text.
        try {
          std::rethrow_exception(error);
        } catch (const TamselError& e) {
          detail = qs(e.detail());
        } catch (...) {
          detail = qs(error_text(error));
        }
        _background->_show_error(std::make_exception_ptr(
            TamselError(transfer_summary(targets, done, detail).toStdString())));
      });
}

} // namespace tamsel
