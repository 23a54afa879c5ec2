#pragma once

// The Explorer's tree of objects: a QTreeView of flat rows that, once it
// holds many, lays out rows added at the top level on a schedule of its own.
//
// A QTreeView lays out every row it holds again after rows are added: about
// 25 ns a row here, tens of milliseconds at a million rows, and at first in
// the same turn of the event loop as the work that added them. From
// PACED_FROM rows on, added rows wait for a layout that comes in a turn of
// its own, at most every MAX_PAUSE_MS (sooner the fewer rows the tree
// holds). Until then the tree shows and scrolls over the rows it laid out
// last; their contents are read from the model by row, so they stay right
// when rows are inserted among them. Whatever needs every row lays out
// first: a key that moves the cursor, select all, scrolling to a row not
// laid out yet, or scrolling to the end of the rows laid out.

#include <QElapsedTimer>
#include <QTreeView>

class QItemSelectionModel;
class QTimer;

namespace tamsel {

class ObjectTree : public QTreeView {
  Q_OBJECT
public:
  // From this many rows on, added rows wait for a paced layout.
  static constexpr int PACED_FROM = 50000;
  // The longest added rows wait for their layout.
  static constexpr int MAX_PAUSE_MS = 500;

  explicit ObjectTree(QWidget* parent = nullptr);

  // Rows added and not laid out yet are laid out in the next turn of the
  // event loop rather than after their pause.
  void catch_up();
  // True while rows added to the model wait for their layout.
  bool layout_owed() const { return _owed; }

  void doItemsLayout() override;
  void setSelectionModel(QItemSelectionModel* selection) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void selectAll() override;

protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  // Lays out now if rows wait.
  void _settle();

  QTimer* _timer;
  QItemSelectionModel* _header_selection = nullptr; // the header's, always empty
  bool _owed = false;
  int _laid_out = 0; // the model's rows at the last layout
  QElapsedTimer _since_layout;
};

} // namespace tamsel
