// Searching under a folder by name, the size of a folder, and going from a
// search result to its folder.
#include "ui/explorer_search.h"

#include "s3/client.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/explorer_items.h"
#include "ui/folder_properties_dialog.h"
#include "ui/object_tree.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tamsel {

// ---- the pattern -------------------------------------------------------------------

SearchPattern::SearchPattern(const QString& text)
    : _text(text), _needle(text.toLower()),
      _wildcard(text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) ||
                text.contains(QLatin1Char('['))),
      _whole_path(text.contains(QLatin1Char('/'))) {
  // Only a wildcard text is compiled, without case. Unbalanced brackets leave _expression invalid,
  // which valid() reports and matches treats as no match.
  if (_wildcard)
    _expression = QRegularExpression(QRegularExpression::wildcardToRegularExpression(text),
                                     QRegularExpression::CaseInsensitiveOption);
}

bool SearchPattern::matches(QStringView relative_key) const {
  QStringView subject = relative_key;
  // With no slash, lastIndexOf gives -1 and the whole key stays. For "logs/app.log" and the
  // pattern "app", the subject is "app.log", which contains "app".
  if (!_whole_path)
    subject = subject.mid(subject.lastIndexOf(QLatin1Char('/')) + 1);
  if (_wildcard)
    return _expression.isValid() && _expression.match(subject).hasMatch();
  // _needle was lower-cased once in the constructor, so only the subject is lowered here.
  return subject.toString().toLower().contains(_needle);
}

// ---- the bar over the results ---------------------------------------------------------

QWidget* ExplorerWidget::_make_search_bar(QWidget* parent) {
  // Results look like a folder's rows: the bar says they are not, for as
  // long as they are shown, and offers the way out.
  search_bar = new QWidget(parent);
  search_bar->setObjectName(QStringLiteral("search_bar"));
  auto* row = new QHBoxLayout(search_bar);
  row->setContentsMargins(0, 0, 0, 0);
  search_label = new QLabel(search_bar);
  search_label->setObjectName(QStringLiteral("search_label"));
  search_label->setTextFormat(Qt::PlainText);
  search_count_label = new QLabel(search_bar);
  search_count_label->setObjectName(QStringLiteral("search_count_label"));
  search_count_label->setTextFormat(Qt::PlainText);
  // The muted role styles the count apart from the label.
  set_role(search_count_label, QStringLiteral("muted"));
  search_stop_btn = new QPushButton(tr("Stop"), search_bar);
  search_stop_btn->setObjectName(QStringLiteral("search_stop_btn"));
  search_stop_btn->setAccessibleName(tr("Stop search"));
  search_stop_btn->setToolTip(tr("Stop searching; the results found so far stay (Esc)"));
  search_close_btn = new QPushButton(tr("Close results"), search_bar);
  search_close_btn->setObjectName(QStringLiteral("search_close_btn"));
  search_close_btn->setAccessibleName(tr("Close search results"));
  search_close_btn->setToolTip(tr("Go back to the folder searched (Backspace)"));
  row->addWidget(search_label);
  // Stretch 1 gives the spare width to the count, which keeps the buttons at the right.
  row->addWidget(search_count_label, 1);
  row->addWidget(search_stop_btn);
  row->addWidget(search_close_btn);
  connect(search_stop_btn, &QPushButton::clicked, this, &ExplorerWidget::_stop_search);
  connect(search_close_btn, &QPushButton::clicked, this, [this] {
    // Closing takes go_up, the step the Backspace tooltip names, then gives focus back to the
    // tree.
    go_up();
    tree->setFocus(Qt::OtherFocusReason);
  });
  // The bar stays hidden until _update_search_bar finds a search to show.
  search_bar->hide();
  return search_bar;
}

void ExplorerWidget::_update_search_bar() {
  if (!search_bar)
    return;
  // Without a search or a bucket, the bar is hidden and nothing else is touched.
  if (!_search || _current_bucket.isEmpty()) {
    search_bar->hide();
    return;
  }
  // The folder as its last crumb reads, the bucket's root as the bucket.
  const QString folder = _current_prefix.isEmpty() ? _current_bucket : _current_prefix;
  const QString what = tr("Search results for \u201c%1\u201d in %2").arg(_search->text(), folder);
  search_label->setText(what);
  search_label->setAccessibleName(what);
  // The worker adds to the atomic counter. Before any listing started there is none, and 0 is
  // shown.
  const qlonglong scanned = _search_scanned ? _search_scanned->load() : 0;
  const bool running = _search_running();
  QString count;
  if (running)
    count = tr("Searching\u2026 %1 found, %2 looked at").arg(_search_found).arg(scanned);
  else if (_search_stopped)
    count = tr("Stopped: %1 found, %2 looked at").arg(_search_found).arg(scanned);
  else
    count = tr("%1 found, %2 looked at").arg(_search_found).arg(scanned);
  search_count_label->setText(count);
  search_count_label->setAccessibleName(count);
  // Stop works only while the feed is held.
  search_stop_btn->setEnabled(running);
  search_bar->show();
}

// ---- search --------------------------------------------------------------------------

void ExplorerWidget::_on_search() {
  // A search starts only from the objects page of a bucket. The dialog is filled with the previous
  // search's text.
  if (_current_bucket.isEmpty() || view_stack->currentWidget() != objects_page)
    return;
  const std::optional<QString> input =
      dialogs::text(this, tr("Search"),
                    tr("Find objects under s3://%1/%2 and all its subfolders.\n\n"
                       "Text is looked for anywhere in each object's name.\n"
                       "With *, ? or [ it is a wildcard that must match the whole name.\n"
                       "With / in it, the path below this folder is matched instead of the name.\n"
                       "Case is ignored.")
                        .arg(_current_bucket, _current_prefix),
                    _search ? _search->text() : QString());
  // The trimmed text becomes the pattern, and a blank input does nothing.
  if (!input || input->trimmed().isEmpty())
    return;
  auto pattern = std::make_shared<const SearchPattern>(input->trimmed());
  if (!pattern->valid()) {
    dialogs::warning(this, tr("Search"),
                     tr("\"%1\" is not a valid wildcard pattern. Check its brackets and try again.")
                         .arg(pattern->text()));
    return;
  }
  _start_search(std::move(pattern));
}

void ExplorerWidget::_start_search(std::shared_ptr<const SearchPattern> pattern) {
  if (_current_bucket.isEmpty())
    return;
  const QString bucket = _current_bucket;
  const QString prefix = _current_prefix;
  // Whatever listing runs, of the folder or an earlier search, asks for no
  // further page.
  _stop_listing();
  // Objects reads already started are invalidated before the search begins its own.
  _background->_invalidate({ReadKind::objects});
  _select_after_listing.clear();
  // The rows empty but keep the searched prefix, and results are appended under it.
  _rows->replace(prefix, {}, false);
  filter_edit->clear();
  _search = pattern;
  _search_found = 0;
  _search_stopped = false;
  _search_scanned.reset();
  _on_selection_changed();
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  // Without a client, the bar shows the search with zero counts and no listing runs.
  if (!c) {
    _update_search_bar();
    return;
  }
  std::shared_ptr<ListingFeed> feed = ListingFeed::make();
  // _listing is how finish tells whether this feed is still the current listing.
  _listing = feed;
  auto scanned = std::make_shared<std::atomic<qlonglong>>(0);
  _search_scanned = scanned;
  _update_search_bar();
  // The feed stores this handler, so it takes a raw pointer: capturing the shared_ptr would make
  // the feed own itself. The columns fit once, on the first block with rows.
  feed->on_block = [this, feed = feed.get(), scanned](std::shared_ptr<const RowBlock> block, bool) {
    if (block->size() > 0) {
      const bool first = _search_found == 0;
      _search_found += block->size();
      _rows->append(std::move(block));
      feed->pace(_rows->stored_rows());
      if (first)
        _fit_result_columns();
    }
    Q_EMIT status_message(tr("Searching\u2026 %1 found, %2 looked at (Esc stops)")
                              .arg(_search_found)
                              .arg(scanned->load()));
    _update_search_bar();
  };
  // finish returns false when _listing no longer is this feed. Otherwise it drops the feed and its
  // handler, so no later block touches the rows.
  auto finish = [this, feed] {
    if (_listing != feed)
      return false;
    _listing.reset();
    feed->on_block = nullptr;
    _update_search_bar();
    return true;
  };
  // Keys are UTF-8 bytes, so the prefix is cut by byte count. With prefix "docs/" (5 bytes),
  // "docs/a/b.txt" leaves "a/b.txt".
  const std::string prefix_bytes = prefix.toStdString();
  _background->_read(
      ReadKind::objects,
      [c, feed, pattern, scanned, bucket = bucket.toStdString(), prefix, prefix_bytes] {
        return c->list_object_pages(
            bucket, prefix_bytes,
            [&](std::vector<ListingEntry>&& page, bool more) {
              std::vector<ListingEntry> hits;
              qlonglong objects = 0;
              for (ListingEntry& entry : page) {
                // A key ending in "/" marks a folder: not an object to find.
                if (entry.is_prefix || entry.key.ends_with('/'))
                  continue;
                ++objects;
                const QString below = QString::fromUtf8(
                    entry.key.data() + prefix_bytes.size(),
                    static_cast<qsizetype>(entry.key.size() - prefix_bytes.size()));
                if (pattern->matches(below))
                  hits.push_back(std::move(entry));
              }
              *scanned += objects;
              RowBlocks blocks = make_row_blocks(hits, prefix);
              // A page without a match still moves the count on.
              if (blocks.empty())
                blocks.push_back(std::make_shared<const RowBlock>());
              // Every block but the last of the last page is flagged as having more. Three blocks
              // on a final page are flagged true, true, false.
              for (std::size_t i = 0; i < blocks.size(); ++i)
                feed->post(std::move(blocks[i]), more || i + 1 < blocks.size());
            },
            &feed->stop, true);
      },
      [this, feed, finish, scanned](bool) {
        // The last pages may still wait in the feed's queue.
        feed->when_drained([this, finish, scanned] {
          // A stopped or replaced search ends here silently.
          if (!finish())
            return;
          tree->catch_up();
          // Results of later pages may be longer than the first page's.
          _fit_result_columns();
          Q_EMIT status_message(tr("Search complete: %1 found, %2 looked at.")
                                    .arg(_search_found)
                                    .arg(scanned->load()));
          _on_selection_changed();
        });
      },
      [this, finish](const std::exception_ptr& error) {
        // An error from a search that is no longer current is not shown.
        if (!finish())
          return;
        _background->_show_error(error);
      });
}

void ExplorerWidget::_fit_result_columns() {
  // Only the first three columns are fitted.
  for (int column = 0; column < 3; ++column)
    tree->resizeColumnToContents(column);
}

bool ExplorerWidget::_search_running() const {
  // A search counts as running only while its pattern is set and its feed is held.
  return _search && _listing;
}

void ExplorerWidget::_stop_search() {
  if (!_search_running())
    return;
  _stop_listing();
  // _search stays set, so the rows found remain and the bar reads Stopped.
  _search_stopped = true;
  _fit_result_columns();
  _update_search_bar();
  Q_EMIT status_message(tr("Search stopped: %1 found, %2 looked at.")
                            .arg(_search_found)
                            .arg(_search_scanned ? _search_scanned->load() : 0));
  _on_selection_changed();
}

void ExplorerWidget::_go_to_result() {
  const auto selected = _selected_object();
  if (!_search || !selected || selected->second)
    return;
  const QString key = selected->first;
  // The object's folder is opened, and its key is kept for _select_listed to pick out.
  _navigate(parent_prefix(key));
  // Selected as soon as the page that holds it is shown.
  _select_after_listing = key;
}

void ExplorerWidget::_select_listed(const RowBlock& block) {
  // For "docs/a.txt" shown in "docs/", rest is "a.txt". Keys outside the shown prefix wait for
  // their folder.
  if (_select_after_listing.isEmpty() || !_select_after_listing.startsWith(_rows->prefix()))
    return;
  const QStringView rest = QStringView(_select_after_listing).mid(_rows->prefix().size());
  bool held = false;
  for (int i = 0; i < block.size() && !held; ++i)
    held = block.key(i) == rest;
  // Only the block that holds the key goes on to the model lookup.
  if (!held)
    return;
  const int row = _rows->row_of_key(_select_after_listing);
  if (row < 0)
    return;
  // The key is cleared once found, so later blocks never move the selection.
  _select_after_listing.clear();
  const QModelIndex index = _rows->index(row, 0);
  tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
  tree->scrollTo(index);
}

// ---- size of a folder -----------------------------------------------------------------

void ExplorerWidget::_on_size() {
  // The count holds the operation slot, as any operation is ignored while
  // another one runs.
  if (_current_bucket.isEmpty() || _busy())
    return;
  const auto selected = _selected_objects();
  QString prefix;
  // Exactly one folder row gives that folder. No selection outside search results gives the folder
  // shown. Any other selection does nothing.
  if (selected.size() == 1 && selected.front().second)
    prefix = selected.front().first;
  else if (selected.empty() && !_search)
    prefix = _current_prefix;
  else
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  FolderPropertiesDialog* dialog = _folder_properties(std::move(c), prefix);
  dialog->setWindowTitle(
      tr("Size of %1")
          .arg(prefix.isEmpty() ? QStringLiteral("s3://%1/").arg(_current_bucket) : prefix));
}

} // namespace tamsel
