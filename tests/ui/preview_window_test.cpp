// The preview window fed with contents built by the real decoding from small
// fixtures: a delimited table, a Parquet file written by pyarrow, texts.
#include "ui/preview_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <string>

#include "support/qt_support.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

using Rows = PreviewRows;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The widgets of the window's layout, top to bottom, by what they are.
QStringList layout_parts(const PreviewWindow& window) {
  QStringList parts;
  QLayout* layout = window.layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    if (w == window.notice_label)
      parts << QStringLiteral("notice");
    else if (w == window.schema_label)
      parts << QStringLiteral("schema label");
    else if (w == window.schema_edit)
      parts << QStringLiteral("schema");
    else if (w == window.text_edit)
      parts << QStringLiteral("text");
    else if (w == window.table_view)
      parts << QStringLiteral("table");
    else if (w == window.empty_label)
      parts << QStringLiteral("empty");
    else if (w == window.download_btn)
      parts << QStringLiteral("download");
    else
      parts << QStringLiteral("?");
  }
  return parts;
}

// Every cell as the view gets it, "" where the row is shorter.
Rows cells(const QAbstractItemModel& model) {
  Rows rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < model.columnCount(); ++c)
      rows.back().push_back(model.index(r, c).data().toString().toStdString());
  }
  return rows;
}

TEST(RowsTableModel, RaggedRowsGiveTheWidestColumnCountAndNothingForMissingCells) {
  RowsTableModel model(Rows{{"a"}, {"b", "c", "d"}, {"e", "f"}});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(cells(model), (Rows{{"a", "", ""}, {"b", "c", "d"}, {"e", "f", ""}}));
  // A missing cell is no value at all, not an empty text.
  EXPECT_FALSE(model.index(0, 2).data().isValid());
  // Only the display role has anything; children have no rows.
  EXPECT_FALSE(model.index(1, 1).data(Qt::EditRole).isValid());
  EXPECT_FALSE(model.index(1, 1).data(Qt::ToolTipRole).isValid());
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
  EXPECT_FALSE(model.flags(model.index(1, 1)).testFlag(Qt::ItemIsEditable));
  // Qt's own numbering from 1 in both headers.
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toInt(), 1);
  EXPECT_EQ(model.headerData(2, Qt::Vertical).toInt(), 3);

  RowsTableModel empty(Rows{});
  EXPECT_EQ(empty.rowCount(), 0);
  EXPECT_EQ(empty.columnCount(), 0);
}

TEST(PreviewWindow, DelimitedTableWithQuotedFieldsAndARaggedRow) {
  const std::string csv = "name,comment,n\r\n"
                          "alpha,\"say \"\"hi\"\"\nthere\",1\r\n"
                          "\r\n"
                          "gamma,\"a,b\",3,extra\n"
                          "beta\n";
  auto* window = new PreviewWindow(QStringLiteral("b"), QStringLiteral("dir/data.csv"),
                                   build_preview("dir/data.csv", csv));
  QPointer<PreviewWindow> guard(window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Preview — s3://b/dir/data.csv"));
  EXPECT_EQ(window->size(), QSize(900, 600));
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->bucket, QStringLiteral("b"));
  EXPECT_EQ(window->key, QStringLiteral("dir/data.csv"));
  EXPECT_EQ(layout_parts(*window), QStringList{QStringLiteral("table")});

  ASSERT_NE(window->table_view, nullptr);
  QAbstractItemModel* model = window->table_view->model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->parent(), window->table_view); // owned by the view
  EXPECT_EQ(model->rowCount(), 5);
  EXPECT_EQ(model->columnCount(), 4);
  EXPECT_EQ(cells(*model), (Rows{{"name", "comment", "n", ""},
                                 {"alpha", "say \"hi\"\nthere", "1", ""},
                                 {"", "", "", ""},
                                 {"gamma", "a,b", "3", "extra"},
                                 {"beta", "", "", ""}}));
  // The first line is an ordinary row under Qt's numbering.
  EXPECT_EQ(window->table_view->model()->headerData(0, Qt::Vertical).toInt(), 1);

  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->close();
  EXPECT_TRUE(test::wait_for([&] { return guard.isNull(); }))
      << "closing deletes the window";
}

TEST(PreviewWindow, ParquetShowsNoticeSchemaAndNamesRow) {
  test::TempDir dir;
  auto made = test::run_python(R"PY(
import sys, datetime as dt
import pyarrow as pa, pyarrow.parquet as pq
pq.write_table(pa.table({
    'id': pa.array([1, None, 3], pa.int64()),
    'tags': pa.array([['a', 'b'], None, []], pa.list_(pa.string())),
    'point': pa.array([{'x': 1.5, 'y': None}, None, {'x': -2.0, 'y': 'n'}],
                      pa.struct([('x', pa.float64()), ('y', pa.string())])),
    'at': pa.array([dt.datetime(2024, 1, 2, 3, 4, 5), None, dt.datetime(1970, 1, 1)],
                   pa.timestamp('us')),
}), sys.argv[1])
)PY",
                               {(dir / "t.parquet").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  PreviewContent content = build_preview("t.parquet", test::read_file(dir / "t.parquet"));
  const PreviewContent expected = content;
  ASSERT_EQ(expected.kind, "table");
  ASSERT_EQ(expected.rows.size(), 4u);

  PreviewWindow* window =
      new PreviewWindow(QStringLiteral("b"), QStringLiteral("t.parquet"), std::move(content));
  EXPECT_EQ(layout_parts(*window),
            (QStringList{QStringLiteral("notice"), QStringLiteral("schema label"),
                         QStringLiteral("schema"), QStringLiteral("table")}));
  EXPECT_EQ(window->notice_label->text(), QStringLiteral("Showing 3 of 3 rows."));
  EXPECT_EQ(window->notice_label->property("role").toString(), QStringLiteral("warning"));
  EXPECT_EQ(window->notice_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(window->schema_label->text(), QStringLiteral("Schema"));
  EXPECT_EQ(window->schema_edit->toPlainText(), qs(expected.schema));
  EXPECT_TRUE(window->schema_edit->isReadOnly());
  EXPECT_EQ(window->schema_edit->maximumHeight(), 160);
  EXPECT_EQ(cells(*window->table_view->model()), expected.rows);
  const Rows head = {expected.rows[0]};
  EXPECT_EQ(head, (Rows{{"id", "tags", "point", "at"}}));
  EXPECT_EQ(expected.rows[2][0], "None"); // nulls read as None
  delete window;
}

TEST(PreviewWindow, TextsShowTheirNoticesAboveAReadOnlyTextBox) {
  const std::string long_line = std::string(2500, 'x');
  struct Case {
    std::string name;
    std::string key;
    std::string data;
    QString text;
    QString notice; // empty: no notice line
  } cases[] = {
      {"long line", "notes.txt", "short\n" + long_line + "\n",
       qs("short\n" + std::string(2000, 'x') + "\n" + std::string(500, 'x') + "\n"),
       QStringLiteral("Lines longer than 2,000 characters are split for display.")},
      {"not UTF-8",
       "latin1.log",
       "caf\xe9 cr\xe8me\n",
       QStringLiteral("caf\uFFFD cr\uFFFDme\n"),
       {}},
      {"oversized Parquet",
       "big.parquet",
       std::string(static_cast<std::size_t>(MAX_BYTES) + 1, 'P'),
       {},
       QStringLiteral("Parquet preview requires the complete file (limit 50 MB). Download the "
                      "file to inspect it.")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* window = new PreviewWindow(QStringLiteral("b"), qs(c.key), build_preview(c.key, c.data));
    ASSERT_NE(window->text_edit, nullptr);
    EXPECT_TRUE(window->text_edit->isReadOnly());
    EXPECT_EQ(window->text_edit->toPlainText(), c.text);
    if (c.notice.isEmpty()) {
      EXPECT_EQ(layout_parts(*window), QStringList{QStringLiteral("text")});
    } else {
      EXPECT_EQ(layout_parts(*window),
                (QStringList{QStringLiteral("notice"), QStringLiteral("text")}));
      EXPECT_EQ(window->notice_label->text(), c.notice);
    }
    delete window;
  }
}

TEST(PreviewWindow, OtherKindsSayThereIsNoPreview) {
  auto* window = new PreviewWindow(QStringLiteral("b"), QStringLiteral("a.tar.gz"),
                                   build_preview("a.tar.gz", "\x1f\x8b"));
  EXPECT_EQ(layout_parts(*window),
            (QStringList{QStringLiteral("notice"), QStringLiteral("empty")}));
  EXPECT_EQ(window->notice_label->text(),
            QStringLiteral("Supported: txt, md, log, json, xml, yaml, csv, ssv, parquet."));
  EXPECT_EQ(window->empty_label->text(),
            QStringLiteral("No preview available for this file type."));
  delete window;
}

TEST(PreviewWindow, RawBytesAreDecodedByTheWindow) {
  const std::string csv = "a;b\n1;2;3\n";
  auto* window =
      new PreviewWindow(QStringLiteral("b"), QStringLiteral("x.SSV"), std::string_view(csv));
  ASSERT_NE(window->table_view, nullptr);
  EXPECT_EQ(cells(*window->table_view->model()), (Rows{{"a", "b", ""}, {"1", "2", "3"}}));
  delete window;
}

TEST(PreviewWindow, DownloadButtonCallsItsActionAndSeveralWindowsStayOpen) {
  int downloads_a = 0;
  int downloads_b = 0;
  const PreviewContent content = build_preview("a.txt", "hello\n");
  auto* a = new PreviewWindow(QStringLiteral("b"), QStringLiteral("a.txt"), content, nullptr,
                              [&] { ++downloads_a; });
  auto* b = new PreviewWindow(QStringLiteral("b"), QStringLiteral("b.txt"), content, nullptr,
                              [&] { ++downloads_b; });
  auto* none = new PreviewWindow(QStringLiteral("b"), QStringLiteral("c.txt"), content);
  QPointer<PreviewWindow> guard_a(a), guard_b(b), guard_none(none);
  EXPECT_EQ(none->download_btn, nullptr);
  EXPECT_EQ(none->findChildren<QPushButton*>().size(), 0);
  EXPECT_EQ(layout_parts(*a), (QStringList{QStringLiteral("text"), QStringLiteral("download")}));
  EXPECT_EQ(a->download_btn->text(), QStringLiteral("Download…"));
  EXPECT_EQ(a->download_btn->toolTip(), QStringLiteral("Save this file to your computer"));
  EXPECT_EQ(a->layout()->itemAt(1)->alignment(), Qt::AlignRight);

  for (auto* w : {a, b, none})
    w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(b));
  QTest::mouseClick(a->download_btn, Qt::LeftButton);
  QTest::mouseClick(a->download_btn, Qt::LeftButton);
  EXPECT_EQ(downloads_a, 2);
  EXPECT_EQ(downloads_b, 0);
  EXPECT_TRUE(a->isVisible()) << "the window stays open after a download";

  // Closing one leaves the others open.
  a->close();
  EXPECT_TRUE(test::wait_for([&] { return guard_a.isNull(); }));
  EXPECT_TRUE(b->isVisible());
  EXPECT_TRUE(none->isVisible());
  QTest::keyClick(b, Qt::Key_Escape);
  none->close();
  EXPECT_TRUE(test::wait_for([&] { return guard_b.isNull() && guard_none.isNull(); }));
}

} // namespace
} // namespace tamsel
