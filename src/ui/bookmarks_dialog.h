#pragma once

#include "config/bookmarks.h"

#include <QDialog>
#include <QString>

#include <vector>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tamsel {

// How a bookmark's name reads in a list or a menu: control and format
// characters (line breaks, bidirectional overrides) as U+FFFD, and a name
// longer than `max_chars` characters shortened in the middle with "…".
QString bookmark_display_name(const QString& name, int max_chars = 60);

// The same for a menu entry: "&" doubled, so a name never picks a mnemonic.
QString bookmark_menu_text(const QString& name);

// The name a new bookmark gets: "bucket/prefix".
QString default_bookmark_name(const QString& bucket, const QString& prefix);

// Renames, reorders and removes the bookmarks of one profile. Nothing is
// stored here: the caller takes bookmarks() when the dialog is accepted.
class BookmarksDialog : public QDialog {
  Q_OBJECT
public:
  explicit BookmarksDialog(std::vector<Bookmark> bookmarks, QWidget* parent = nullptr);

  const std::vector<Bookmark>& bookmarks() const { return _bookmarks; }

  QListWidget* bookmark_list = nullptr;
  QLineEdit* name_edit = nullptr;
  QPushButton* up_btn = nullptr;
  QPushButton* down_btn = nullptr;
  QPushButton* remove_btn = nullptr;
  QDialogButtonBox* buttons = nullptr;

  void _move(int by);
  void _remove();

private:
  void _fill(int current);
  void _on_current_changed(int row);
  void _on_name_edited(const QString& text);

  std::vector<Bookmark> _bookmarks;
};

} // namespace tamsel
