#include "ui/object_tree.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace tamsel {

ObjectTree::ObjectTree(QWidget* parent) : QTreeView(parent), _timer(new QTimer(this)) {
  _timer->setSingleShot(true);
  connect(_timer, &QTimer::timeout, this, &ObjectTree::_settle);
  // Scrolled to the last rows laid out: the rows after them are wanted.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (_owed && value >= verticalScrollBar()->maximum() - verticalScrollBar()->pageStep())
      catch_up();
  });
}

void ObjectTree::rowsInserted(const QModelIndex& parent, int start, int end) {
  const int rows = model() ? model()->rowCount() : 0;
  if (parent.isValid() || rows < PACED_FROM) {
    QTreeView::rowsInserted(parent, start, end);
    return;
  }
  // The base class of QTreeView learns of the rows; QTreeView's own answer,
  // a layout of every row in the next turn, waits.
  QAbstractItemView::rowsInserted(parent, start, end);
  _owed = true;
  if (_timer->isActive())
    return;
  // One millisecond for every 2,000 rows held since the last layout: at
  // about 25 ns a row, layouts take a twentieth of the thread.
  const qint64 pause = std::min(MAX_PAUSE_MS, rows / 2000);
  const qint64 waited = _since_layout.isValid() ? _since_layout.elapsed() : pause;
  // Never less than a millisecond, so that the layout cannot come in the
  // same turn as the rows.
  _timer->start(static_cast<int>(std::max<qint64>(1, pause - waited)));
}

void ObjectTree::setSelectionModel(QItemSelectionModel* selection) {
  QTreeView::setSelectionModel(selection);
  // The header reads its selection model to mark the columns that hold the
  // selection, asking on every paint after a change whether each whole
  // column is selected: a walk over every row, tens of milliseconds a column
  // for a million rows all selected. Rows are what is selected here, never
  // columns, so the header has a selection of its own that stays empty.
  if (_header_selection && _header_selection->model() == selection->model())
    return;
  delete _header_selection;
  _header_selection = new QItemSelectionModel(selection->model(), this);
  header()->setSelectionModel(_header_selection);
}

void ObjectTree::catch_up() {
  if (_owed)
    _timer->start(0);
}

void ObjectTree::_settle() {
  if (_owed)
    doItemsLayout();
}

void ObjectTree::doItemsLayout() {
  const bool caught_up = _owed;
  _owed = false;
  _timer->stop();
  QTreeView::doItemsLayout();
  _since_layout.start();
  const int rows = model() ? model()->rowCount() : 0;
  // Rows told of as inserted were not in the tree's count until now.
  if (caught_up && rows != _laid_out && QAccessible::isActive()) {
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
  }
  _laid_out = rows;
}

void ObjectTree::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (_owed && index.isValid() && index.row() >= _laid_out)
    doItemsLayout();
  QTreeView::scrollTo(index, hint);
}

void ObjectTree::wheelEvent(QWheelEvent* event) {
  // At the end of the rows laid out the scroll bar does not move.
  if (_owed && verticalScrollBar()->value() == verticalScrollBar()->maximum())
    catch_up();
  QTreeView::wheelEvent(event);
}

void ObjectTree::selectAll() {
  if (_owed)
    doItemsLayout();
  // QTreeView walks every row, making a range of each on its way; the rows
  // here are flat, so the selection is one range.
  QAbstractItemModel* rows = model();
  if (!rows || !selectionModel() || selectionMode() == SingleSelection ||
      selectionMode() == NoSelection || rows->rowCount() == 0 || rows->columnCount() == 0) {
    QTreeView::selectAll();
    return;
  }
  selectionModel()->select(
      QItemSelection(rows->index(0, 0), rows->index(rows->rowCount() - 1, rows->columnCount() - 1)),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QModelIndex ObjectTree::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if (_owed)
    doItemsLayout();
  return QTreeView::moveCursor(action, modifiers);
}

} // namespace tamsel
