// Versions in the folder view against the moto server, checked with boto3:
// the rows of every version and delete marker under their keys, the commands
// on one version, Undelete of a key and of a folder, the folder shown and
// restored as it was at a moment, suspended versioning and a bucket without
// versioning.
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "support/test_support.h"
#include "ui/explorer.h"
#include "ui/explorer_commands.h"
#include "ui/version_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::wait_for;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Every entry of the keys under the prefix as boto3 lists them: key ->
// [[version ID, is delete marker, is latest], ...].
json versions_of(const std::string& bucket, const std::string& prefix) {
  return boto(R"(
out = {}
for page in s3.get_paginator("list_object_versions").paginate(Bucket=args["b"], Prefix=args["p"]):
    for v in page.get("Versions", []):
        out.setdefault(v["Key"], []).append([v["VersionId"], False, v["IsLatest"]])
    for m in page.get("DeleteMarkers", []):
        out.setdefault(m["Key"], []).append([m["VersionId"], True, m["IsLatest"]]))",
              {{"b", bucket}, {"p", prefix}});
}

// The body of the key's latest version; null when it is deleted.
json body_of(const std::string& bucket, const std::string& key) {
  return boto(R"(
try:
    out = s3.get_object(Bucket=args["b"], Key=args["k"])["Body"].read().decode()
except s3.exceptions.NoSuchKey:
    out = None)",
              {{"b", bucket}, {"k", key}});
}

// Writes each body in turn to its key, a short pause between, so that the
// versions' times differ; null deletes the key. The version IDs written (a
// delete marker's for a delete), in that order.
std::vector<QString> write_in_turn(const std::string& bucket, const json& steps) {
  const json ids = boto(R"(
import time
out = []
for k, body in args["steps"]:
    if body is None:
        out.append(s3.delete_object(Bucket=args["b"], Key=k).get("VersionId", ""))
    else:
        out.append(s3.put_object(Bucket=args["b"], Key=k, Body=body.encode()).get("VersionId", ""))
    time.sleep(0.02))",
                        {{"b", bucket}, {"steps", steps}});
  std::vector<QString> out;
  for (const json& id : ids)
    out.push_back(qs(id.get<std::string>()));
  return out;
}

void make_bucket(const std::string& bucket, const char* status) {
  boto(R"(
s3.create_bucket(Bucket=args["b"])
if args["s"]:
    s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": args["s"]}))",
       {{"b", bucket}, {"s", status ? json(status) : json()}});
}

// One row as the tree shows it: name, version ID, its Version text.
struct Shown {
  QString name;
  QString id;
  QString version;
  bool operator==(const Shown&) const = default;
  friend void PrintTo(const Shown& s, std::ostream* out) {
    *out << s.name.toStdString() << " | " << s.id.toStdString() << " | " << s.version.toStdString();
  }
};

class VersionRowsTest : public test::ExplorerFixture {
protected:
  void start(ConfigStore* store = nullptr) {
    make([] { return std::make_shared<S3Client>(test::moto_client()); }, store);
    explorer->reload();
    settle();
  }

  QAction* action(const char* name) const {
    auto* found = explorer->findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // The rows below "..": name, version ID, Version text.
  std::vector<Shown> shown() const {
    std::vector<Shown> rows;
    for (int i = 0; i < test::row_count(x->tree); ++i) {
      const test::TreeRow row = test::row_at(x->tree, i);
      if (row.data(0, ROLE_IS_UP).toBool())
        continue;
      rows.push_back({row.text(0), row.data(0, ROLE_VERSION_ID).toString(),
                      x->_rows->columnCount() > 3 ? row.text(3) : QString()});
    }
    return rows;
  }

  // Selects the row of one version of a key.
  void select_version(const QString& key, const QString& id) {
    for (int i = 0; i < test::row_count(x->tree); ++i) {
      const test::TreeRow row = test::row_at(x->tree, i);
      if (row.data(0, ROLE_KEY).toString() == key &&
          row.data(0, ROLE_VERSION_ID).toString() == id) {
        x->tree->selectionModel()->clearSelection();
        test::set_row_selected(x->tree, row);
        QCoreApplication::processEvents();
        return;
      }
    }
    ADD_FAILURE() << "no row for " << key.toStdString() << " " << id.toStdString();
  }

  void show_versions() {
    QTest::keyClick(explorer.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
  }

  test::TempDir dir;
};

// A key with three versions and a delete marker, a hostile key beside it:
// each key's rows together, newest first, in either direction of the Name
// order; the toggle is remembered per bucket and hides everything again.
TEST_F(VersionRowsTest, VersionRowsStayUnderTheirKeyNewestFirst) {
  const std::string b = test::unique_bucket("vrows");
  make_bucket(b, "Enabled");
  const std::string odd = "f/odd %2F+\xC3\xBC name.txt";
  const std::vector<QString> w = write_in_turn(b, json::array({{"f/doc.txt", "one"},
                                                               {"f/doc.txt", "two"},
                                                               {odd, "first"},
                                                               {"f/doc.txt", "three"},
                                                               {"f/doc.txt", nullptr},
                                                               {odd, "second"},
                                                               {"f/sub/inner", "x"}}));
  const QString doc[] = {w[4], w[3], w[1], w[0]}; // newest first
  const QString hostile[] = {w[5], w[2]};

  ConfigStore store(dir.path() / "config");
  start(&store);
  open_folder(b, QStringLiteral("f/"));
  EXPECT_TRUE(action("show_versions_action")->isEnabled());
  EXPECT_FALSE(action("show_versions_action")->isChecked());
  EXPECT_EQ(x->_rows->columnCount(), 3);
  EXPECT_EQ(test::row_names(x->tree),
            (QStringList{QStringLiteral(".."), QStringLiteral("sub/"), qs(odd).mid(2)}));

  show_versions();
  EXPECT_TRUE(action("show_versions_action")->isChecked());
  EXPECT_TRUE(versions_shown(store, b));
  ASSERT_EQ(x->_rows->columnCount(), 4);
  const auto id = [](const QString& version) { return version; };
  const std::vector<Shown> expected = {
      {QStringLiteral("sub/"), QString(), QString()},
      {QStringLiteral("doc.txt"), id(doc[0]),
       QStringLiteral("Latest, delete marker \u00b7 ") + id(doc[0])},
      {QStringLiteral("doc.txt"), id(doc[1]), id(doc[1])},
      {QStringLiteral("doc.txt"), id(doc[2]), id(doc[2])},
      {QStringLiteral("doc.txt"), id(doc[3]), id(doc[3])},
      {qs(odd).mid(2), id(hostile[0]), QStringLiteral("Latest \u00b7 ") + id(hostile[0])},
      {qs(odd).mid(2), id(hostile[1]), id(hostile[1])},
  };
  EXPECT_EQ(shown(), expected);
  // The marks are read out as well as shown; a delete marker has no size.
  const test::TreeRow marker = test::row_at(x->tree, 2);
  EXPECT_EQ(marker.data(3, Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("Delete marker, the latest entry: the object is deleted."));
  EXPECT_EQ(marker.text(1), QStringLiteral("\u2014"));
  EXPECT_EQ(test::row_at(x->tree, 3).text(1), QStringLiteral("5 B")); // "three"
  // A drag carries keys as they are now: a delete marker or an older version
  // carries nothing, the latest version its key.
  for (const int row : {2, 3})
    EXPECT_EQ(std::unique_ptr<QMimeData>(x->_rows->mimeData({x->_rows->index(row, 0)})), nullptr)
        << row;
  EXPECT_NE(std::unique_ptr<QMimeData>(x->_rows->mimeData({x->_rows->index(6, 0)})), nullptr);

  // Descending by name: the keys turn round, their versions do not; the
  // folder stays first.
  x->tree->sortByColumn(0, Qt::DescendingOrder);
  settle();
  std::vector<Shown> reversed = {expected[0], expected[5], expected[6], expected[1],
                                 expected[2], expected[3], expected[4]};
  EXPECT_EQ(shown(), reversed);
  x->tree->sortByColumn(0, Qt::AscendingOrder);
  settle();

  // Remembered for the bucket: another Explorer shows them at once.
  start(&store);
  open_folder(b, QStringLiteral("f/"));
  ASSERT_TRUE(wait_for([&] { return x->_rows->columnCount() == 4; }));
  settle();
  EXPECT_EQ(shown(), expected);

  show_versions(); // off
  EXPECT_FALSE(versions_shown(store, b));
  EXPECT_EQ(x->_rows->columnCount(), 3);
  EXPECT_EQ(test::row_names(x->tree),
            (QStringList{QStringLiteral(".."), QStringLiteral("sub/"), qs(odd).mid(2)}));
}

// Download, restore and permanent delete of a version, Undelete of a key,
// and Delete of a key while versions are shown, each checked with boto3.
TEST_F(VersionRowsTest, CommandsOnAVersionChangeWhatBoto3Sees) {
  const std::string b = test::unique_bucket("vcmds");
  make_bucket(b, "Enabled");
  const std::vector<QString> w = write_in_turn(b, json::array({{"doc.txt", "one"},
                                                               {"doc.txt", "two"},
                                                               {"doc.txt", "three"},
                                                               {"gone.txt", "was here"},
                                                               {"gone.txt", nullptr},
                                                               {"live.txt", "live"}}));
  const QString v1 = w[0];
  const QString v2 = w[1];
  start();
  open_folder(b);
  show_versions();

  // An older version: its own commands, the key's commands off.
  select_version(QStringLiteral("doc.txt"), v1);
  EXPECT_TRUE(action("download_version_action")->isEnabled());
  EXPECT_TRUE(action("restore_version_action")->isEnabled());
  EXPECT_TRUE(action("delete_version_action")->isEnabled());
  EXPECT_FALSE(action("undelete_action")->isEnabled());
  EXPECT_FALSE(x->delete_btn->isEnabled());
  EXPECT_FALSE(x->download_btn->isEnabled());

  const auto target = dir.path() / "saved.txt";
  ui.file_answers.push_back({QString::fromStdString(target.string())});
  action("download_version_action")->trigger();
  settle();
  ASSERT_EQ(ui.files_asked.size(), 1u);
  EXPECT_EQ(ui.files_asked[0].proposed, QStringLiteral("doc.") + v1 + QStringLiteral(".txt"));
  std::ifstream in(target);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "one");

  action("restore_version_action")->trigger();
  settle();
  EXPECT_EQ(body_of(b, "doc.txt"), "one");
  EXPECT_EQ(versions_of(b, "doc.txt")["doc.txt"].size(), 4u);

  // Permanently: only after the question that names key and version.
  select_version(QStringLiteral("doc.txt"), v2);
  ui.answers.push_back(QMessageBox::No);
  action("delete_version_action")->trigger();
  settle();
  ui.answers.push_back(QMessageBox::Yes);
  action("delete_version_action")->trigger();
  settle();
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_TRUE(ui.asked[0].text.contains(v2)) << ui.asked[0].text.toStdString();
  EXPECT_TRUE(ui.asked[0].text.contains(QStringLiteral("\"doc.txt\"")));
  json doc = versions_of(b, "doc.txt")["doc.txt"];
  ASSERT_EQ(doc.size(), 3u);
  for (const json& entry : doc)
    EXPECT_NE(qs(entry[0]), v2);

  // Undelete: the key whose latest entry is a delete marker.
  select_version(QStringLiteral("gone.txt"), w[4]);
  EXPECT_TRUE(action("undelete_action")->isEnabled());
  EXPECT_FALSE(action("restore_version_action")->isEnabled());
  action("undelete_action")->trigger();
  settle();
  EXPECT_EQ(body_of(b, "gone.txt"), "was here");

  // Delete on a key adds a delete marker; its version stays.
  select({QStringLiteral("live.txt")});
  EXPECT_TRUE(x->delete_btn->isEnabled());
  ui.answers.push_back(QMessageBox::Yes);
  x->delete_btn->click();
  settle();
  EXPECT_EQ(body_of(b, "live.txt"), json());
  const json live = versions_of(b, "live.txt")["live.txt"];
  ASSERT_EQ(live.size(), 2u);
  EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const json& e) {
    return e[1].get<bool>() && e[2].get<bool>(); // the latest entry: a delete marker
  }));
  // The rows follow: a delete marker now heads live.txt.
  ASSERT_TRUE(wait_for([&] {
    for (const Shown& s : shown())
      if (s.name == QStringLiteral("live.txt") &&
          s.version.startsWith(QStringLiteral("Latest, delete marker")))
        return true;
    return false;
  }));
}

// Undelete folder counts what comes back on a worker, asks, and brings back
// the keys under the folder whose latest entry is a delete marker.
TEST_F(VersionRowsTest, UndeleteFolderBringsBackItsDeletedKeys) {
  const std::string b = test::unique_bucket("vfold");
  make_bucket(b, "Enabled");
  write_in_turn(b, json::array({{"d/x", "x"},
                                {"d/deep/y", "y"},
                                {"d/w", "w"},
                                {"d/x", nullptr},
                                {"d/deep/y", nullptr},
                                {"other", "o"},
                                {"other", nullptr}}));
  start();
  open_folder(b);
  show_versions();
  select({QStringLiteral("d/")});
  ASSERT_TRUE(action("undelete_folder_action")->isEnabled());
  ui.answers.push_back(QMessageBox::Cancel);
  action("undelete_folder_action")->trigger();
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_TRUE(ui.asked[0].text.contains(QStringLiteral("2 objects come back")))
      << ui.asked[0].text.toStdString();
  EXPECT_EQ(body_of(b, "d/x"), json());

  action("undelete_folder_action")->trigger();
  settle();
  EXPECT_EQ(body_of(b, "d/x"), "x");
  EXPECT_EQ(body_of(b, "d/deep/y"), "y");
  EXPECT_EQ(body_of(b, "d/w"), "w");
  EXPECT_EQ(body_of(b, "other"), json()); // outside the folder
}

// The folder as it was: each key's version of the moment, read-only; the
// dry run lists every change, keys created later kept unless asked; the
// restore makes boto3 see the folder as it was.
TEST_F(VersionRowsTest, AsOfViewShowsTheFolderThenAndRestoresIt) {
  const std::string b = test::unique_bucket("vasof");
  make_bucket(b, "Enabled");
  const std::vector<QString> then =
      write_in_turn(b, json::array({{"t/a", "a then"}, {"t/b", "b then"}, {"t/same", "same"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto moment = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  write_in_turn(b, json::array({{"t/a", "a now"}, {"t/b", nullptr}, {"t/c", "created later"}}));

  start();
  open_folder(b);
  select({QStringLiteral("t/")});
  ASSERT_TRUE(action("show_as_of_action")->isEnabled());
  ui.handlers.push_back([moment](QDialog& d) {
    auto& dialog = dynamic_cast<AsOfDialog&>(d);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
    dialog.moment_edit->setDateTime(QDateTime::fromSecsSinceEpoch(seconds));
    EXPECT_TRUE(dialog.offset_label->text().contains(QStringLiteral("UTC")));
    dialog.show_btn->click();
  });
  action("show_as_of_action")->trigger();
  settle();
  EXPECT_EQ(x->_current_prefix, QStringLiteral("t/"));
  EXPECT_TRUE(action("show_as_of_action")->isChecked());
  auto* label = explorer->findChild<QLabel*>(QStringLiteral("as_of_label"));
  ASSERT_TRUE(label->isVisible());
  EXPECT_TRUE(label->text().endsWith(QStringLiteral("read-only")));
  const std::vector<Shown> rows = shown();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, QStringLiteral("a"));
  EXPECT_EQ(rows[0].id, then[0]); // the older one
  EXPECT_EQ(rows[1].name, QStringLiteral("b"));
  EXPECT_EQ(rows[1].id, then[1]);
  EXPECT_EQ(rows[2].name, QStringLiteral("same"));
  // Nothing that changes storage runs here, and rows are not dragged.
  EXPECT_EQ(std::unique_ptr<QMimeData>(x->_rows->mimeData(
                {x->_rows->index(x->_rows->row_of_key(QStringLiteral("t/same")), 0)})),
            nullptr);
  select({QStringLiteral("t/same")});
  EXPECT_FALSE(x->delete_btn->isEnabled());
  EXPECT_FALSE(x->upload_btn->isEnabled());
  EXPECT_FALSE(x->new_folder_btn->isEnabled());
  EXPECT_TRUE(x->download_btn->isEnabled());
  select_version(QStringLiteral("t/a"), rows[0].id);
  EXPECT_FALSE(action("restore_version_action")->isEnabled());
  EXPECT_TRUE(action("download_version_action")->isEnabled());

  // The dry run, first declined.
  std::vector<QStringList> listed;
  const auto read = [&listed](RestorePlanDialog& dialog) {
    QStringList lines;
    for (int i = 0; i < dialog.changes_list->topLevelItemCount(); ++i)
      lines << dialog.changes_list->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                   dialog.changes_list->topLevelItem(i)->text(1);
    listed.push_back(lines);
  };
  ui.handlers.push_back([&](QDialog& d) { read(dynamic_cast<RestorePlanDialog&>(d)); });
  ui.handlers.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<RestorePlanDialog&>(d);
    // Versioning enabled: no version is replaced.
    EXPECT_FALSE(dialog.delete_later_check->text().contains(QStringLiteral("except")));
    dialog.delete_later_check->setChecked(true);
    read(dialog);
    dialog.restore_btn->click();
  });
  action("restore_folder_action")->trigger();
  settle();
  EXPECT_EQ(body_of(b, "t/a"), "a now");
  action("restore_folder_action")->trigger();
  settle();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (QStringList{QStringLiteral("Restore t/a"), QStringLiteral("Restore t/b"),
                                    QStringLiteral("Keep (created later) t/c")}));
  EXPECT_EQ(listed[1].back(), QStringLiteral("Delete (created later) t/c"));
  EXPECT_EQ(body_of(b, "t/a"), "a then");
  EXPECT_EQ(body_of(b, "t/b"), "b then");
  EXPECT_EQ(body_of(b, "t/c"), json());
  EXPECT_EQ(body_of(b, "t/same"), "same");
  EXPECT_EQ(versions_of(b, "t/same")["t/same"].size(), 1u); // left alone
  // The restore ended the view.
  EXPECT_FALSE(label->isVisible());
  EXPECT_FALSE(action("show_as_of_action")->isChecked());
}

// Leaving the folder ends the as-of view; so does unchecking it.
TEST_F(VersionRowsTest, LeavingTheFolderOrUncheckingEndsTheAsOfView) {
  const std::string b = test::unique_bucket("vleave");
  make_bucket(b, "Enabled");
  write_in_turn(b, json::array({{"t/a", "a"}}));
  start();
  open_folder(b, QStringLiteral("t/"));
  for (bool leave : {true, false}) {
    ui.handlers.push_back([](QDialog& d) { dynamic_cast<AsOfDialog&>(d).show_btn->click(); });
    x->tree->selectionModel()->clearSelection();
    action("show_as_of_action")->trigger();
    settle();
    ASSERT_TRUE(action("show_as_of_action")->isChecked());
    EXPECT_FALSE(x->upload_btn->isEnabled());
    if (leave) {
      x->go_up();
      settle();
      x->_navigate(QStringLiteral("t/"));
    } else {
      action("show_as_of_action")->trigger();
    }
    settle();
    EXPECT_FALSE(action("show_as_of_action")->isChecked());
    EXPECT_TRUE(x->upload_btn->isEnabled());
    EXPECT_EQ(x->_rows->columnCount(), 3);
  }
}

// Suspended versioning: versions with the ID "null" are rows as any other.
// Never enabled: the toggle is off and disabled, even when remembered on, and
// no version row appears.
TEST_F(VersionRowsTest, SuspendedAndNeverEnabledBuckets) {
  // Written before versioning was enabled: the version "null".
  const std::string suspended = test::unique_bucket("vsusp");
  make_bucket(suspended, nullptr);
  write_in_turn(suspended, json::array({{"k.txt", "null one"}}));
  boto(R"(s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": "Enabled"})
s3.put_object(Bucket=args["b"], Key="k.txt", Body=b"kept")
s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": "Suspended"}))",
       {{"b", suspended}});
  const std::string plain = test::unique_bucket("vnone");
  make_bucket(plain, nullptr);
  write_in_turn(plain, json::array({{"k", "only"}}));

  ConfigStore store(dir.path() / "config");
  set_versions_shown(store, plain, true);
  start(&store);
  open_folder(suspended);
  show_versions();
  ASSERT_EQ(x->_rows->columnCount(), 4);
  const std::vector<Shown> rows = shown();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, QStringLiteral("null"));
  EXPECT_EQ(rows[1].version, QStringLiteral("null"));
  EXPECT_TRUE(rows[0].version.startsWith(QStringLiteral("Latest \u00b7 ")));
  // It reads like any other version: its preview shows its data.
  select_version(QStringLiteral("k.txt"), QStringLiteral("null"));
  ASSERT_TRUE(action("preview_version_action")->isEnabled());
  action("preview_version_action")->trigger();
  settle();
  ASSERT_EQ(x->_preview_windows.size(), 1);
  EXPECT_EQ(x->_preview_windows.front()->windowTitle(), QStringLiteral("k.txt (version null)"));
  EXPECT_TRUE(ui.asked.empty());

  open_folder(plain);
  EXPECT_FALSE(action("show_versions_action")->isEnabled());
  EXPECT_FALSE(action("show_versions_action")->isChecked());
  EXPECT_FALSE(action("show_as_of_action")->isEnabled());
  EXPECT_EQ(x->_rows->columnCount(), 3);
  EXPECT_EQ(shown(), (std::vector<Shown>{{QStringLiteral("k"), QString(), QString()}}));
  show_versions(); // the key does nothing here
  EXPECT_EQ(x->_rows->columnCount(), 3);
}

// With versioning suspended a restore writes the version "null" over the one
// there: the question names the key and says that version goes for good
// (No by default); No changes nothing, Yes restores. A folder's restore asks
// once, with the number of such keys. With versioning enabled again nothing
// is asked and the version "null" stays. (The test server drops every
// version of a key written while versioning is suspended, so the versions
// "null" here are written before versioning is enabled, or to new keys.)
TEST_F(VersionRowsTest, RestoringOverTheNullVersionAsksFirst) {
  const std::string b = test::unique_bucket("vnull");
  make_bucket(b, nullptr);
  write_in_turn(b, json::array({{"k.txt", "null one"}, {"t/a", "a null"}}));
  const char* versioning = R"(
s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": args["s"]}))";
  boto(versioning, {{"b", b}, {"s", "Enabled"}});
  const std::vector<QString> ids =
      write_in_turn(b, json::array({{"k.txt", "one"}, {"k.txt", "two"}, {"t/a", "a then"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto moment = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  write_in_turn(b, json::array({{"t/a", "a now"}}));
  boto(versioning, {{"b", b}, {"s", "Suspended"}});
  write_in_turn(b, json::array({{"t/c", "c later"}}));
  start();
  open_folder(b);
  show_versions();

  // One version of a key whose older version is "null". (The test server
  // refuses to read a version by its ID while versioning is suspended, so a
  // yes is seen by the restore it starts.)
  const auto restores_started = [this](const QString& title) {
    int n = 0;
    for (TransferRow* row : x->transfers->rows())
      n += row->title_label->text() == title ? 1 : 0;
    return n;
  };
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::No ? "No" : "Yes");
    const std::size_t before = ui.asked.size();
    select_version(QStringLiteral("k.txt"), ids[0]);
    ASSERT_TRUE(action("restore_version_action")->isEnabled());
    ui.answers.push_back(answer);
    action("restore_version_action")->trigger();
    settle();
    ASSERT_GT(ui.asked.size(), before);
    const dialogs::Request& asked = ui.asked[before];
    EXPECT_EQ(asked.default_button, QMessageBox::No);
    EXPECT_TRUE(asked.text.startsWith(QStringLiteral("Restore this version of \"k.txt\"?")));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("\"null\"")));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("cannot be recovered")));
    EXPECT_EQ(restores_started(QStringLiteral("Restoring a version of k.txt")),
              answer == QMessageBox::No ? 0 : 1);
    if (answer == QMessageBox::No) {
      EXPECT_EQ(ui.asked.size(), before + 1);
      EXPECT_EQ(body_of(b, "k.txt"), "two");
      EXPECT_EQ(versions_of(b, "k.txt")["k.txt"].size(), 3u);
    }
  }

  // The folder to the moment, the keys created later deleted: t/a's copy and
  // t/c's delete marker each replace a version "null".
  open_folder(b);
  select({QStringLiteral("t/")});
  ui.handlers.push_back([moment](QDialog& d) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
    dynamic_cast<AsOfDialog&>(d).moment_edit->setDateTime(QDateTime::fromSecsSinceEpoch(seconds));
    dynamic_cast<AsOfDialog&>(d).show_btn->click();
  });
  action("show_as_of_action")->trigger();
  settle();
  const QString folder_restore = qs("Restoring s3://" + b + "/t/");
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::No ? "No" : "Yes");
    const std::size_t before = ui.asked.size();
    bool accepted = false;
    ui.handlers.push_back([&accepted](QDialog& d) {
      auto& dialog = dynamic_cast<RestorePlanDialog&>(d);
      // What stays is told as it is on a suspended bucket.
      EXPECT_TRUE(dialog.delete_later_check->text().contains(QStringLiteral("except a version")));
      dialog.delete_later_check->setChecked(true);
      dialog.restore_btn->click();
      accepted = dialog.result() == QDialog::Accepted;
    });
    ui.answers.push_back(answer);
    action("restore_folder_action")->trigger();
    settle();
    ASSERT_GT(ui.asked.size(), before);
    EXPECT_EQ(ui.asked[before].default_button, QMessageBox::No);
    EXPECT_TRUE(ui.asked[before].text.contains(QStringLiteral("2 keys already have")))
        << ui.asked[before].text.toStdString();
    EXPECT_EQ(accepted, answer == QMessageBox::Yes);
    EXPECT_EQ(restores_started(folder_restore), answer == QMessageBox::No ? 0 : 1);
    if (answer == QMessageBox::No) {
      EXPECT_EQ(body_of(b, "t/a"), "a now");
      EXPECT_EQ(body_of(b, "t/c"), "c later");
    }
  }

  // Enabled again: the copy gets an ID of its own and "null" stays.
  boto(versioning, {{"b", b}, {"s", "Enabled"}});
  ui.answers.clear();
  const std::vector<QString> later =
      write_in_turn(b, json::array({{"k.txt", "three"}, {"k.txt", "four"}}));
  explorer->reload();
  settle();
  open_folder(b);
  ASSERT_EQ(explorer->versioning_state(), VersioningState::enabled);
  show_versions();
  const std::size_t asked = ui.asked.size();
  select_version(QStringLiteral("k.txt"), later[0]);
  action("restore_version_action")->trigger();
  settle();
  EXPECT_EQ(ui.asked.size(), asked);
  EXPECT_EQ(body_of(b, "k.txt"), "three");
  const json k = versions_of(b, "k.txt")["k.txt"];
  EXPECT_EQ(k.size(), 6u); // "null", one, two, three, four and the copy
  EXPECT_TRUE(std::any_of(k.begin(), k.end(), [](const json& v) { return v[0] == "null"; }));
}

TEST(VersionFileName, TheVersionGoesBeforeTheExtension) {
  const struct {
    const char* name;
    const char* id;
    const char* proposed;
  } cases[] = {
      {"report.pdf", "abc", "report.abc.pdf"},    {"archive.tar.gz", "v1", "archive.tar.v1.gz"},
      {"README", "null", "README.null"},          {".bashrc", "x", ".bashrc.x"},
      {"a.txt", "we/ird\\id", "a.we_ird_id.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_file_name(QString::fromUtf8(c.name), QString::fromUtf8(c.id)),
              QString::fromUtf8(c.proposed))
        << c.name;
}

} // namespace
} // namespace tamsel
