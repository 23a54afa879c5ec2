#include "ui/object_tree.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace tamsel {
namespace {

// A shown tree over `rows` rows, laid out.
struct Fixture {
  QStringListModel model;
  ObjectTree tree;

  explicit Fixture(int rows) {
    QStringList names;
    names.reserve(rows);
    for (int i = 0; i < rows; ++i)
      names.push_back(QStringLiteral("row %1").arg(i));
    model.setStringList(names);
    tree.setUniformRowHeights(true);
    tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree.setModel(&model);
    tree.resize(400, 300);
    tree.show();
    QCoreApplication::processEvents();
  }
  // Adds `count` rows at `at`; returns the last row.
  int add(int at, int count) {
    model.insertRows(at, count);
    for (int i = 0; i < count; ++i)
      model.setData(model.index(at + i), QStringLiteral("added %1").arg(i));
    return model.rowCount() - 1;
  }
  bool laid_out(int row) const { return tree.visualRect(model.index(row)).isValid(); }
};

TEST(ObjectTree, ManyRowsWaitForALayoutOfTheirOwnFewRowsDoNot) {
  {
    Fixture few(1000);
    const int last = few.add(1000, 10);
    QCoreApplication::processEvents();
    EXPECT_FALSE(few.tree.layout_owed());
    EXPECT_TRUE(few.laid_out(last));
  }
  Fixture many(ObjectTree::PACED_FROM);
  const int range = many.tree.verticalScrollBar()->maximum();
  const int last = many.add(ObjectTree::PACED_FROM, 100);
  // Rows in the middle too: the rows laid out show what the model now holds.
  many.add(10, 5);
  EXPECT_TRUE(many.tree.layout_owed());
  // A layout the tree owes for itself would be done by visualRect() at once.
  EXPECT_FALSE(many.laid_out(last));
  EXPECT_EQ(many.tree.verticalScrollBar()->maximum(), range);
  EXPECT_EQ(many.tree.indexAt(many.tree.visualRect(many.model.index(10)).center()).data(),
            QStringLiteral("added 0"));
  // The layout comes by itself after a pause.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !many.tree.layout_owed(); }, 2000));
  EXPECT_TRUE(many.laid_out(last + 5));
  EXPECT_GT(many.tree.verticalScrollBar()->maximum(), range);

  // catch_up() brings it on the next turn of the loop.
  const int more = many.add(many.model.rowCount(), 10);
  many.tree.catch_up();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !many.tree.layout_owed(); }, 50));
  EXPECT_TRUE(many.laid_out(more));
}

TEST(ObjectTree, WhatNeedsEveryRowLaysOutFirst) {
  // Enough rows for a pause far longer than the wait below.
  constexpr int rows = 400000;
  static_assert(rows / 2000 > 100 && rows / 2000 <= ObjectTree::MAX_PAUSE_MS);
  struct Case {
    const char* what;
    std::function<void(Fixture&, int last)> act;
    std::function<bool(Fixture&, int last)> holds;
    bool at_once; // or in the next turn of the loop
  };
  const auto to_end = [](Fixture& f, int) {
    f.tree.verticalScrollBar()->setValue(f.tree.verticalScrollBar()->maximum());
  };
  const Case cases[] = {
      {"scroll to a row added", [](Fixture& f, int last) { f.tree.scrollTo(f.model.index(last)); },
       [](Fixture& f, int last) {
         return f.tree.viewport()->rect().intersects(f.tree.visualRect(f.model.index(last)));
       },
       true},
      {"select all", [](Fixture& f, int) { f.tree.selectAll(); },
       [](Fixture& f, int last) {
         return f.tree.selectionModel()->isSelected(f.model.index(last)) &&
                f.tree.selectionModel()->selectedRows().size() == last + 1;
       },
       true},
      {"End", [](Fixture& f, int) { QTest::keyClick(&f.tree, Qt::Key_End); },
       [](Fixture& f, int last) { return f.tree.currentIndex().row() == last; }, true},
      {"scrolled to the end of the rows laid out", to_end,
       [](Fixture& f, int last) { return f.laid_out(last); }, false},
      {"the wheel turned at the end of the rows laid out",
       [to_end](Fixture& f, int last) {
         // At the end, with rows laid out and more added: the scroll bar
         // cannot move.
         to_end(f, last);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tree.layout_owed(); }, 60));
         to_end(f, last);
         f.add(f.model.rowCount(), 10);
         const QPoint at = f.tree.viewport()->rect().center();
         QWheelEvent wheel(at, f.tree.viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(f.tree.viewport(), &wheel);
       },
       [](Fixture& f, int) { return f.laid_out(f.model.rowCount() - 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(rows);
    f.tree.setFocus();
    f.tree.setCurrentIndex(f.model.index(0));
    const int last = f.add(rows, 50);
    ASSERT_TRUE(f.tree.layout_owed());
    c.act(f, last);
    if (!c.at_once) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tree.layout_owed(); }, 60));
    }
    EXPECT_FALSE(f.tree.layout_owed());
    EXPECT_TRUE(c.holds(f, last));
  }
}

} // namespace
} // namespace tamsel
