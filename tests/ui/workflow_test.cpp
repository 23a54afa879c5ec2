/*
 * Tests the workflow editor tab: first the free text functions it is built on, then the
 * WorkflowWidget, reached through test::WorkflowAccess, which exposes its child widgets and its
 * state, such as the JSON document in flow, the selection, the saved path and the received run
 * events. The fixture makes an ExplorerWidget whose client factory reads the ConfigStore's active
 * profile, puts the tab on top of it and shows it as the active window, so focus and shortcuts
 * behave as for a user. Message boxes and file pickers go to test::DialogRecorder, which records
 * each request and hands out queued answers. Editing tests change the document through the form
 * and check cards, connectors and the validation line; run tests work against the test S3 server
 * and compare the result with the tamsel-run command.
 */
#include "ui/workflow.h"

#include <gtest/gtest.h>

#include "support/qt_support.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <unistd.h>

#include <future>
#include <sstream>

#include "common/errors.h"
#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/errors.h"
#include "support/bucket_support.h"
#include "support/qt_dialogs.h"
#include "support/test_support.h"
#include "support/workflow_access.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::texts;
using Tab = test::WorkflowAccess;

// Converts UTF-8 text from std::string for comparing with widget texts and for answers to file
// pickers.
QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// ordered_json keeps the keys in insertion order, and card_text and the exported lines print them
// in that order.
Json node(const std::string& id, const std::string& type, Json params) {
  return Json{{"id", id}, {"type", type}, {"params", std::move(params)}};
}

// Builds a schema-1 document; unless given, its name is "w".
Json document(std::vector<Json> nodes, const std::string& name = "w") {
  return Json{{"schema_version", 1}, {"name", name}, {"nodes", std::move(nodes)}};
}

// The parameters of a List or Copy node.
Json location(const std::string& bucket, const std::string& prefix) {
  return Json{{"bucket", bucket}, {"prefix", prefix}};
}

// ---- plain functions ------------------------------------------------------------------

TEST(WorkflowText, AllowedTypesFollowTheLastNode) {
  // Each case pairs a chain with the types that may be appended: an empty chain takes only List or
  // Upload, a List or Upload takes the object-processing types, a Download takes only Upload, and
  // nothing may follow a Delete.
  const std::pair<std::vector<Json>, std::vector<std::string>> cases[] = {
      {{}, {"List", "Upload"}},
      {{node("a", "List", location("b", ""))}, {"Filter", "Copy", "Move", "Delete", "Download"}},
      {{node("a", "Upload", Json{{"bucket", "b"}, {"prefix", ""}, {"files", Json::array()}})},
       {"Filter", "Copy", "Move", "Delete", "Download"}},
      {{node("a", "List", location("b", "")), node("d", "Download", {{"folder", "/x"}})},
       {"Upload"}},
      {{node("a", "List", location("b", "")), node("d", "Delete", Json::object())}, {}},
  };
  // The chain's size in the failure message identifies the case.
  for (const auto& [nodes, allowed] : cases)
    EXPECT_EQ(allowed_types(document(nodes)), allowed) << nodes.size();
}

TEST(WorkflowText, SourceFileLines) {
  // CR LF, a lone CR and LF each end a line; a final line ending adds no empty line, an inner
  // blank line is kept, and "\n" yields one empty line while "" yields none.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"/a", {"/a"}},
      {"/a\n", {"/a"}},
      {"/a\r\n/b\r/c\n", {"/a", "/b", "/c"}},
      {"/a\n\n/b", {"/a", "", "/b"}},
      {"\n", {""}},
  };
  for (const auto& [text, lines] : cases)
    EXPECT_EQ(split_lines(QString::fromUtf8(text)), lines) << text;
}

TEST(WorkflowText, CardsConnectorsConfirmationAndLog) {
  // The label capitalises the first letter, lowers the rest and turns underscores into spaces:
  // "source_FILES" becomes "Source files".
  EXPECT_EQ(param_label("bucket"), QStringLiteral("Bucket"));
  EXPECT_EQ(param_label("folder"), QStringLiteral("Folder"));
  EXPECT_EQ(param_label("source_FILES"), QStringLiteral("Source files"));

  const Json list = node("a", "List", location("b\u00e4", "in/"));
  // Number, type and compact JSON parameters, separated by two spaces; non-ASCII text stays
  // unescaped.
  EXPECT_EQ(card_text(1, list),
            QStringLiteral("1  List  {\"bucket\": \"b\u00e4\", \"prefix\": \"in/\"}"));
  EXPECT_EQ(card_text(3, node("d", "Delete", Json::object())), QStringLiteral("3  Delete  {}"));

  // A vertical line, an arrow and what the node hands on: objects after a List, local files after
  // a Download; with true as the second argument the text is "type mismatch" whatever the node.
  EXPECT_EQ(connector_text(list, false), QStringLiteral("\u2502\n\u25bc objects"));
  EXPECT_EQ(connector_text(node("d", "Download", {{"folder", "/x"}}), false),
            QStringLiteral("\u2502\n\u25bc local files"));
  EXPECT_EQ(connector_text(node("d", "Delete", Json::object()), true),
            QStringLiteral("\u2502\n\u25bc type mismatch"));

  // The name holds quotes and "%1", to show it is inserted literally and not taken as a
  // placeholder for the profile.
  const Json doc = document(
      {list, node("f", "Filter", {{"pattern", "*.csv"}}), node("d", "Delete", Json::object())},
      "Nightly \"%1\"");
  // The confirmation names the workflow and profile, lists every node numbered from 1, and ends
  // with three fixed warnings.
  EXPECT_EQ(confirmation_text(doc, QStringLiteral("dev")),
            QStringLiteral("Run \"Nightly \"%1\"\" with profile \"dev\"?\n"
                           "\n"
                           "1 List: {\"bucket\": \"b\u00e4\", \"prefix\": \"in/\"}\n"
                           "2 Filter: {\"pattern\": \"*.csv\"}\n"
                           "3 Delete: {}\n"
                           "\n"
                           "Existing objects/files at write targets are overwritten.\n"
                           "Move/Delete remove sources. Stops at the first error.\n"
                           "Completed changes are not rolled back; restarting may repeat them."));

  // The message spans two lines; the log line keeps its newline.
  const Json event{{"run_id", "r"},
                   {"time", "2024-03-05T14:07:01.5+00:00"},
                   {"node_id", "a"},
                   {"node_type", "Copy"},
                   {"state", "failed"},
                   {"message", "Could not copy.\nError code: NoSuchKey"},
                   {"changes", Json::object()}};
  // Time, node type, state and message joined by two spaces; run_id, node_id and changes are left
  // out.
  EXPECT_EQ(log_text(event), QStringLiteral("2024-03-05T14:07:01.5+00:00  Copy  failed  Could not "
                                            "copy.\nError code: NoSuchKey"));
}

TEST(WorkflowText, ConfirmationBoxCancelsOnReturn) {
  // The text is markup on purpose: plain text format means it is shown literally.
  const auto box = dialogs::confirm_box(nullptr, QStringLiteral("Run workflow"),
                                        QStringLiteral("<b>x</b>"), QStringLiteral("Run workflow"));
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->buttons().size(), 2);
  QAbstractButton* cancel = box->button(QMessageBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  // Cancel is both default and escape button, so Return cancels, as the key click then proves.
  EXPECT_EQ(box->defaultButton(), cancel);
  EXPECT_EQ(box->escapeButton(), cancel);
  box->show();
  QTest::keyClick(box.get(), Qt::Key_Return);
  EXPECT_EQ(box->clickedButton(), cancel);
}

// ---- the widget -------------------------------------------------------------------------

class WorkflowTest : public ::testing::Test {
protected:
  // The store keeps its files under the test's temporary directory and its secrets in a memory
  // store.
  WorkflowTest() : store(dir / "cfg", make_memory_secret_store()) {}

  // Workers still running hold the Explorer; waiting first and then delivering queued events keeps
  // late results from reaching destroyed widgets. The access wrapper refers to the widget and the
  // widget to the Explorer, hence the reset order.
  void TearDown() override {
    if (explorer) {
      explorer->wait_for_workers(30000);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !explorer->has_workers(); }, 30000));
      QCoreApplication::processEvents();
    }
    tab.reset();
    widget.reset();
    explorer.reset();
  }

  // A local profile of the test server, active.
  void use_server() {
    // Credentials of the local test server.
    store.save_profile("dev", test::s3_endpoint(), "us-east-1", "testing", "testing");
    store.set_active("dev");
  }

  // The tab as the main window builds it: the Explorer's client comes from
  // the store's active profile.
  Tab& make() {
    // The factory runs each time a client is needed, so changing the store or client_fails after
    // make() takes effect on the next run.
    explorer = std::make_unique<ExplorerWidget>(
        [this]() -> std::shared_ptr<S3Client> {
          // Lets a test make client creation fail with a LookupError whose text the Explorer
          // shows.
          if (client_fails)
            throw LookupError("unknown profile: dev");
          const std::optional<std::string> active = store.get_active();
          if (!active)
            throw NoProfileError("No profile configured.");
          // A new client per call, built from the active profile and its source.
          return std::make_shared<S3Client>(store, *active, store.get_active_source());
        },
        &store);
    widget = std::make_unique<WorkflowWidget>(explorer.get(), store);
    // Shown and active, so that focus and shortcuts behave as for a user.
    widget->resize(1000, 700);
    widget->show();
    // Shortcuts and focus changes need an active window; waiting makes sure the window system has
    // activated it.
    QApplication::setActiveWindow(widget.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    // The returned reference stays valid until TearDown resets the optional.
    return tab.emplace(*widget);
  }

  // Picks the type in the combo and clicks Add, as a user would.
  static void add(Tab& w, const char* type) {
    w.kind->setCurrentText(QString::fromLatin1(type));
    QTest::mouseClick(w.add_button, Qt::LeftButton);
    QCoreApplication::processEvents(); // new form rows are shown from the event loop
  }
  // Fields carry their parameter's name as object name; the result is null when no such child
  // exists or it has another class.
  template <typename T = QLineEdit> static T* field(Tab& w, const char* name) {
    return w.form->findChild<T*>(QString::fromLatin1(name));
  }
  // Keys go to an editable combo's line edit, so they enter text instead of searching the items.
  static void type(QWidget* target, const QString& text) {
    if (auto* combo = qobject_cast<QComboBox*>(target))
      target = combo->lineEdit();
    QTest::keyClicks(target, text);
  }
  // The state labels, card buttons and message labels of the chain, in order.
  static QStringList card_texts(Tab& w) {
    QStringList out;
    for (QFrame* card : w.chain->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
      if (card->property("role").toString() != QLatin1String("node"))
        continue;
      QStringList parts;
      for (QWidget* child : card->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* b = qobject_cast<QPushButton*>(child))
          parts << b->text();
        else if (auto* l = qobject_cast<QLabel*>(child))
          parts << l->text();
      }
      parts << card->property("state").toString();
      out << parts.join(QLatin1Char('|'));
    }
    return out;
  }
  // The chain's direct labels are the connectors, or the hint shown when the chain is empty.
  static QStringList connectors(Tab& w) {
    QStringList out;
    for (QLabel* label : w.chain->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      out << label->text();
    return out;
  }
  // The kind combo keeps every type and disables those not allowed after the last node.
  static QStringList enabled_types(Tab& w) {
    auto* model = qobject_cast<QStandardItemModel*>(w.kind->model());
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i)
      if (model->item(i)->isEnabled())
        out << model->item(i)->text();
    return out;
  }
  // After the run ends, one more round of events delivers what was still queued before the checks.
  void wait_until_idle(Tab& w, int ms = 60000) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.running(); }, ms));
    QCoreApplication::processEvents();
  }
  // The recorded message boxes of one kind, in order.
  std::vector<dialogs::Request> shown_of(dialogs::Kind kind) const {
    std::vector<dialogs::Request> out;
    for (const auto& r : recorder.asked)
      if (r.kind == kind)
        out.push_back(r);
    return out;
  }

  test::TempDir dir;
  ConfigStore store;
  test::DialogRecorder recorder;
  bool client_fails = false;
  std::unique_ptr<ExplorerWidget> explorer;
  std::unique_ptr<WorkflowWidget> widget;
  std::optional<Tab> tab;
};

TEST_F(WorkflowTest, LayoutAndFirstState) {
  Tab& w = make();
  // Each part of the tab must be findable by its object name.
  for (const char* name :
       {"editor", "name", "marker", "profile", "splitter", "chain", "form", "kind", "validation",
        "run_button", "status", "export_button", "clear_button", "progress", "log"})
    EXPECT_NE(w.tab.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(w.name->text(), QStringLiteral("Untitled workflow"));
  EXPECT_TRUE(w.marker->text().isEmpty());
  EXPECT_EQ(w.marker->property("role").toString(), QStringLiteral("warning"));
  // With no active profile the label shows a dash.
  EXPECT_EQ(w.profile->text(), QStringLiteral("Profile: \u2014"));
  EXPECT_EQ(connectors(w), texts({"Start with a List or Upload node."}));
  // All seven types are listed, but only the two starting types are enabled.
  EXPECT_EQ(w.kind->count(), 7);
  EXPECT_EQ(enabled_types(w), texts({"List", "Upload"}));
  EXPECT_EQ(w.kind->currentText(), QStringLiteral("List"));
  EXPECT_EQ(w.validation->property("role").toString(), QStringLiteral("danger"));
  EXPECT_EQ(w.status->text(), QStringLiteral("Idle"));
  EXPECT_EQ(w.run_button->text(), QStringLiteral("Run\u2026"));
  EXPECT_EQ(w.run_button->property("role").toString(), QStringLiteral("primary"));
  EXPECT_EQ(w.run_button->toolTip(),
            QStringLiteral("Requires a valid chain, active profile and idle Explorer. Ctrl+Enter"));
  EXPECT_FALSE(w.run_button->isEnabled());
  EXPECT_FALSE(w.export_button->isEnabled());
  EXPECT_TRUE(w.clear_button->isEnabled());
  // Maximum 1 with value 0 is the idle bar; a running workflow sets maximum 0 for a busy
  // indicator.
  EXPECT_EQ(w.progress->maximum(), 1);
  EXPECT_EQ(w.progress->value(), 0);
  EXPECT_TRUE(w.log->isReadOnly());
  // The log keeps at most 5000 lines; older ones drop off the top.
  EXPECT_EQ(w.log->maximumBlockCount(), 5000);
  EXPECT_EQ(w.log->property("role").toString(), QStringLiteral("mono"));

  // Every focusable, visible widget other than a label must offer an accessible name.
  for (QWidget* c : w.tab.findChildren<QWidget*>()) {
    if (c->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel*>(c) || !c->isVisible())
      continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << c->metaObject()->className() << " " << c->objectName().toStdString();
  }

  // A narrow tab stacks the chain above the form.
  w.tab.resize(650, 700);
  // The splitter changes orientation with the tab's width: 650 pixels stack vertically, 900 side
  // by side.
  EXPECT_EQ(w.splitter->orientation(), Qt::Vertical);
  w.tab.resize(900, 700);
  EXPECT_EQ(w.splitter->orientation(), Qt::Horizontal);
}

TEST_F(WorkflowTest, ChainWithLiveValidation) {
  Tab& w = make();
  add(w, "List");
  // Adding a node appends it and selects it.
  ASSERT_EQ(w.flow["nodes"].size(), 1u);
  const std::string list_id = w.flow["nodes"][0]["id"];
  EXPECT_EQ(w.selected, list_id);
  // The marker appears with the first change to the document.
  EXPECT_EQ(w.marker->text(), QStringLiteral("[Unsaved]"));
  const QString bucket_rule = QStringLiteral("Bucket is required and must not contain a slash.");
  // A new List has an empty bucket, so its card shows the message and the state invalid.
  EXPECT_EQ(card_texts(w),
            QStringList{QStringLiteral("1  List  {\"bucket\": \"\", \"prefix\": \"\"}|pending|! ") +
                        bucket_rule + QStringLiteral("|invalid")});
  EXPECT_EQ(w.validation->text(), bucket_rule);

  // The form of the selected node: its type, the fields, the note.
  ASSERT_NE(field<QComboBox>(w, "bucket"), nullptr);
  // An editable combo accepts bucket names that the Explorer does not list.
  EXPECT_TRUE(field<QComboBox>(w, "bucket")->isEditable());
  EXPECT_EQ(field<QComboBox>(w, "bucket")->accessibleName(), QStringLiteral("bucket"));
  QLineEdit* prefix = field(w, "prefix");
  ASSERT_NE(prefix, nullptr);
  // The row label is tied to the field, which also gives it its visible name.
  auto* label = qobject_cast<QLabel*>(w.form_layout->labelForField(prefix));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Prefix"));
  QStringList form_labels;
  for (QLabel* l : w.form->findChildren<QLabel*>())
    form_labels << l->text();
  EXPECT_TRUE(form_labels.contains(QStringLiteral("List")));
  EXPECT_TRUE(form_labels.contains(
      QStringLiteral("Lists all objects below the prefix, including sub-folders.")));

  // Every keystroke updates card, message and validation line; the field keeps the focus.
  prefix->setFocus();
  // Every key writes straight into the document.
  type(prefix, QStringLiteral("in"));
  EXPECT_TRUE(prefix->hasFocus());
  EXPECT_EQ(w.flow["nodes"][0]["params"]["prefix"], "in");
  // Two broken rules are joined with "; " on the card and on the validation line.
  const QString both =
      bucket_rule + QStringLiteral("; Prefix must be relative and end with / (or be empty).");
  EXPECT_EQ(
      card_texts(w),
      QStringList{QStringLiteral("1  List  {\"bucket\": \"\", \"prefix\": \"in\"}|pending|! ") +
                  both + QStringLiteral("|invalid")});
  EXPECT_EQ(w.validation->text(), both);
  type(prefix, QStringLiteral("/"));
  type(field<QComboBox>(w, "bucket"), QStringLiteral("src"));
  // Once valid, the selected card's state is "selected" and the validation line is empty.
  EXPECT_TRUE(w.validation->text().isEmpty());
  EXPECT_EQ(card_texts(w),
            texts({"1  List  {\"bucket\": \"src\", \"prefix\": \"in/\"}|pending|selected"}));

  // Filter, then a Copy onto the listed folder.
  add(w, "Filter");
  add(w, "Copy");
  type(field<QComboBox>(w, "bucket"), QStringLiteral("src"));
  type(field(w, "prefix"), QStringLiteral("in/sub/"));
  EXPECT_EQ(w.validation->text(), QStringLiteral("Target overlaps the source."));
  // List and Filter both hand on objects.
  EXPECT_EQ(connectors(w), texts({"\u2502\n\u25bc objects", "\u2502\n\u25bc objects"}));
  EXPECT_EQ(card_texts(w)[0],
            texts({"1  List  {\"bucket\": \"src\", \"prefix\": \"in/\"}|pending|default"})[0]);
  EXPECT_EQ(card_texts(w)[1], texts({"2  Filter  {\"pattern\": \"*.csv\"}|pending|default"})[0]);
  EXPECT_TRUE(card_texts(w)[2].endsWith(QStringLiteral("|! Target overlaps the source.|invalid")));

  // Clicking a card selects its node and shows its form.
  QPushButton* first_card = w.chain->findChildren<QPushButton*>()[0];
  QTest::mouseClick(first_card, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.selected == list_id; }, 2000));
  EXPECT_EQ(field(w, "prefix")->text(), QStringLiteral("in/"));
  EXPECT_EQ(field<QComboBox>(w, "bucket")->currentText(), QStringLiteral("src"));
  EXPECT_TRUE(card_texts(w)[0].endsWith(QStringLiteral("|selected")));
  EXPECT_TRUE(w.chain->findChildren<QPushButton*>()[0]->isChecked());

  // After a Download only Upload may follow, and a later Upload has no files field.
  w.select(w.flow["nodes"][2]["id"].get<std::string>());
  QTest::mouseClick(w.remove_button, Qt::LeftButton);
  EXPECT_FALSE(w.selected);
  EXPECT_EQ(w.form_layout->rowCount(), 0);
  // A shorter tab so that five cards overflow and the chain has to scroll.
  w.tab.resize(1000, 450);
  add(w, "Download");
  // After a Download only Upload stays enabled, and the combo moves to it.
  EXPECT_EQ(enabled_types(w), texts({"Upload"}));
  EXPECT_EQ(w.kind->currentText(), QStringLiteral("Upload"));
  add(w, "Upload");
  // An Upload after a Download takes the downloaded files, so no files field is offered.
  EXPECT_EQ(field<QPlainTextEdit>(w, "files"), nullptr);
  // The chain scrolls to the new node.
  QWidget* last_card = w.cards.at(*w.selected)->parentWidget();
  QWidget* viewport = w.chain_area->viewport();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Laid out (five cards overflow the short tab), and the last one in view.
        return w.chain->height() > viewport->height() &&
               viewport->rect().contains(
                   QRect(last_card->mapTo(viewport, QPoint()), last_card->size()));
      },
      2000));
  EXPECT_NE(field<QComboBox>(w, "bucket"), nullptr);
  EXPECT_EQ(connectors(w).last(), QStringLiteral("\u2502\n\u25bc local files"));

  // After a Delete nothing may follow.
  w.select(w.flow["nodes"][2]["id"].get<std::string>());
  w.remove();
  w.select(w.flow["nodes"][2]["id"].get<std::string>());
  w.remove();
  add(w, "Delete");
  EXPECT_TRUE(enabled_types(w).isEmpty());
  const Json before = w.flow;
  // After a Delete, neither add_node nor the Add button changes the document.
  w.add_node("Copy");
  QTest::mouseClick(w.add_button, Qt::LeftButton);
  EXPECT_EQ(w.flow, before);
  // A Delete has no parameters, so the form has no fields.
  EXPECT_EQ(field(w, "prefix"), nullptr); // Delete has no parameters
}

TEST_F(WorkflowTest, ReorderAndRemoveAtTheEdges) {
  Tab& w = make();
  add(w, "List");
  add(w, "Filter");
  add(w, "Copy");
  const Json chain = w.flow;
  // With nothing selected, Remove and Up do nothing.
  w.select(std::nullopt);
  QTest::mouseClick(w.remove_button, Qt::LeftButton);
  QTest::mouseClick(w.up_button, Qt::LeftButton);
  EXPECT_EQ(w.flow, chain);

  w.select(w.flow["nodes"][0]["id"].get<std::string>());
  w.name->setFocus();
  // Alt+Up moves the selected node even while the name field has focus; the first node cannot move
  // up.
  QTest::keyClick(w.name, Qt::Key_Up, Qt::AltModifier); // first node: nothing moves
  EXPECT_EQ(w.flow, chain);
  w.select(w.flow["nodes"][2]["id"].get<std::string>());
  QTest::mouseClick(w.down_button, Qt::LeftButton); // last node: nothing moves
  EXPECT_EQ(w.flow, chain);

  // The Copy moves above the Filter and stays selected.
  QTest::keyClick(w.name, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(w.flow["nodes"][1], chain["nodes"][2]);
  EXPECT_EQ(w.flow["nodes"][2], chain["nodes"][1]);
  EXPECT_EQ(w.selected, chain["nodes"][2]["id"].get<std::string>());
  // Moved to the front, the Copy both fails the starting rule and mismatches the List behind it;
  // here the messages are joined by a newline, unlike the "; " on cards.
  QTest::mouseClick(w.up_button, Qt::LeftButton);
  EXPECT_EQ(w.flow["nodes"][0], chain["nodes"][2]);
  EXPECT_TRUE(w.validation->text().startsWith(QStringLiteral("Start with a List or Upload node.")));
  EXPECT_TRUE(w.validation->text().contains(QStringLiteral("\nType mismatch with previous node.")));
  // The first connector now sits between the Copy and the List.
  EXPECT_EQ(connectors(w)[0], QStringLiteral("\u2502\n\u25bc type mismatch"));
}

TEST_F(WorkflowTest, TabFollowsTheScreenWhileTheChainChanges) {
  Tab& w = make();
  add(w, "List");
  add(w, "Download");
  w.select(w.flow["nodes"][0]["id"].get<std::string>());
  // Typing re-renders the cards on every key; the test then checks that focus order survives this.
  type(field(w, "prefix"), QStringLiteral("in/")); // the cards follow every key
  QCoreApplication::processEvents();

  // The controls by object name, a card by its number.
  auto describe = [](QWidget* widget) {
    if (widget && qobject_cast<QComboBox*>(widget->parentWidget()))
      widget = widget->parentWidget(); // the editable box's line
    if (auto* button = qobject_cast<QPushButton*>(widget); button && button->isCheckable())
      return QStringLiteral("card ") + button->text().trimmed().left(1);
    return widget ? widget->objectName() : QStringLiteral("(none)");
  };
  QStringList visited;
  w.name->setFocus();
  // Seventeen Tab presses walk the whole tab; the selected node's form fields come between the
  // cards and the kind combo.
  for (int i = 0; i < 17; ++i) {
    visited << describe(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(visited.join(QStringLiteral(", ")).toStdString(),
            "name, new_button, open_button, save_button, save_as_button, chain_area, card 1, "
            "card 2, bucket, prefix, kind, add_button, remove_button, up_button, down_button, "
            "clear_button, log");
}

TEST_F(WorkflowTest, PickersFillTheForm) {
  Tab& w = make();
  add(w, "Upload");
  auto* files = field<QPlainTextEdit>(w, "files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->accessibleName(), QStringLiteral("Source files (one per line)"));
  files->setPlainText(QStringLiteral("/a.csv"));
  // The picker's queued answer; the files are appended below the existing line, and a path with a
  // space stays one line.
  recorder.file_answers.push_back(texts({"/b.csv", "/c d.csv"}));
  QTest::mouseClick(w.form->findChild<QPushButton*>(QStringLiteral("add_files_button")),
                    Qt::LeftButton);
  ASSERT_EQ(recorder.files_asked.size(), 1u);
  EXPECT_EQ(recorder.files_asked[0].kind, dialogs::FileKind::OpenMany);
  EXPECT_EQ(recorder.files_asked[0].title, QStringLiteral("Source files"));
  EXPECT_EQ(files->toPlainText(), QStringLiteral("/a.csv\n/b.csv\n/c d.csv"));
  // The text lines are stored as a JSON array.
  EXPECT_EQ(w.flow["nodes"][0]["params"]["files"], Json({"/a.csv", "/b.csv", "/c d.csv"}));
  // Cancelled: nothing changes.
  QTest::mouseClick(w.form->findChild<QPushButton*>(QStringLiteral("add_files_button")),
                    Qt::LeftButton);
  // A second click with no queued answer leaves the text unchanged.
  EXPECT_EQ(files->toPlainText(), QStringLiteral("/a.csv\n/b.csv\n/c d.csv"));

  // Assigned directly; selecting "d" then builds the Download's form with an empty folder.
  w.flow =
      document({node("a", "List", location("b", "")), node("d", "Download", {{"folder", ""}})});
  w.select("d");
  recorder.file_answers.push_back(texts({"/tmp/out"}));
  QTest::mouseClick(w.form->findChild<QPushButton*>(QStringLiteral("browse_button")),
                    Qt::LeftButton);
  // The folder button asks for a directory.
  EXPECT_EQ(recorder.files_asked.back().kind, dialogs::FileKind::Directory);
  EXPECT_EQ(recorder.files_asked.back().title, QStringLiteral("Target folder"));
  EXPECT_EQ(field(w, "folder")->text(), QStringLiteral("/tmp/out"));
  EXPECT_EQ(w.flow["nodes"][1]["params"]["folder"], "/tmp/out");
}

TEST_F(WorkflowTest, NewOpenSaveAndTheUnsavedQuestion) {
  Tab& w = make();
  add(w, "List");
  w.name->setText(QStringLiteral("Nightly \u00e9"));

  // A new document asks for a name; a later save does not; "Save as" does.
  const fs::path first = dir / "first.tamsel.json";
  recorder.file_answers.push_back({q(first.string())});
  QTest::mouseClick(w.save_button, Qt::LeftButton);
  ASSERT_EQ(recorder.files_asked.size(), 1u);
  EXPECT_EQ(recorder.files_asked[0].kind, dialogs::FileKind::Save);
  EXPECT_EQ(recorder.files_asked[0].title, QStringLiteral("Save workflow"));
  EXPECT_EQ(recorder.files_asked[0].filter, QStringLiteral("Tamsel workflow (*.tamsel.json)"));
  // The file holds exactly document_text of the saved document, and the marker clears.
  EXPECT_EQ(test::read_file(first), document_text(w.flow));
  EXPECT_FALSE(w.dirty);
  EXPECT_TRUE(w.marker->text().isEmpty());
  EXPECT_TRUE(w.path == first);

  type(field(w, "prefix"), QStringLiteral("in/"));
  EXPECT_TRUE(w.dirty);
  // With a path and false, the save writes there without asking.
  w.save(false);
  EXPECT_EQ(recorder.files_asked.size(), 1u);
  EXPECT_EQ(test::read_file(first), document_text(w.flow));
  // "Save as" keeps the path exactly as answered.
  const fs::path second = dir / "second"; // taken as typed, no suffix added
  recorder.file_answers.push_back({q(second.string())});
  QTest::mouseClick(w.save_as_button, Qt::LeftButton);
  EXPECT_EQ(recorder.files_asked.size(), 2u);
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(w.path == second);

  // New with unsaved changes asks; Cancel keeps everything.
  w.name->setText(QStringLiteral("changed"));
  const Json edited = w.flow;
  // The answer to the discard question; Cancel keeps the document and the marker.
  recorder.answers.push_back(QMessageBox::Cancel);
  QTest::mouseClick(w.new_button, Qt::LeftButton);
  ASSERT_EQ(recorder.asked.size(), 1u);
  EXPECT_EQ(recorder.asked[0].kind, dialogs::Kind::Question);
  EXPECT_EQ(recorder.asked[0].title, QStringLiteral("Unsaved workflow"));
  EXPECT_EQ(recorder.asked[0].text, QStringLiteral("Discard unsaved changes?"));
  EXPECT_EQ(recorder.asked[0].buttons, QMessageBox::Discard | QMessageBox::Cancel);
  EXPECT_EQ(recorder.asked[0].default_button, QMessageBox::Cancel);
  EXPECT_EQ(w.flow, edited);
  EXPECT_EQ(w.marker->text(), QStringLiteral("[Unsaved]"));

  recorder.answers.push_back(QMessageBox::Discard);
  // Discard resets name, document, path, selection and dirty flag.
  w.new_();
  EXPECT_EQ(w.flow["nodes"].size(), 0u);
  EXPECT_EQ(w.name->text(), QStringLiteral("Untitled workflow"));
  EXPECT_FALSE(w.path);
  EXPECT_FALSE(w.dirty);
  EXPECT_FALSE(w.selected);
  EXPECT_TRUE(w.marker->text().isEmpty());

  // Open without changes asks nothing and shows the saved document.
  recorder.file_answers.push_back({q(first.string())});
  QTest::mouseClick(w.open_button, Qt::LeftButton);
  // A clean document asks no question, so the count stays at the two earlier questions.
  EXPECT_EQ(recorder.asked.size(), 2u);
  EXPECT_EQ(recorder.files_asked.back().kind, dialogs::FileKind::Open);
  EXPECT_EQ(recorder.files_asked.back().title, QStringLiteral("Open workflow"));
  EXPECT_EQ(w.name->text(), QStringLiteral("Nightly \u00e9"));
  EXPECT_EQ(w.flow, load(first));
  EXPECT_TRUE(w.path == first);
  EXPECT_FALSE(w.dirty);
  EXPECT_EQ(w.chain->findChildren<QPushButton*>().size(), 1);

  // A save that cannot be written: the error dialog, and the changes stay unsaved.
  w.name->setText(QStringLiteral("again"));
  // The parent folder does not exist, so writing fails: an error box, the document stays dirty and
  // the path unchanged.
  recorder.file_answers.push_back({q((dir / "missing" / "x.tamsel.json").string())});
  w.save(true);
  const auto errors = shown_of(dialogs::Kind::Critical);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  EXPECT_TRUE(w.dirty);
  EXPECT_TRUE(w.path == first);
}

TEST_F(WorkflowTest, OpeningABadFileKeepsTheDocument) {
  Tab& w = make();
  add(w, "List");
  const Json kept = w.flow;
  // A valid path is set so each case can show a failed open leaves it untouched.
  test::write_file(dir / "ok.tamsel.json", document_text(document({})));
  w.path = dir / "ok.tamsel.json";
  // A directory with a workflow name makes the read fail.
  fs::create_directories(dir / "folder.tamsel.json");

  const std::string valid = document_text(document({node("a", "List", location("b", ""))}));
  struct Case {
    const char* file;
    std::string content; // none: not written
    const char* message; // a part of the error box's text
  };
  // Each case names a file, its content, and a part of the expected error text; the last two are
  // never written, one being the directory and one absent.
  const Case cases[] = {
      {"text.tamsel.json", "not json at all", "parse error"},
      {"unknown.tamsel.json", document_text(document({node("a", "Rename", Json::object())})),
       "Unknown node type."},
      {"missing.tamsel.json",
       R"({"schema_version": 1, "name": "x", "nodes": [{"id": "a", "type": "List"}]})",
       "Invalid node."},
      {"params.tamsel.json", document_text(document({node("a", "List", Json{{"bucket", "b"}})})),
       "Invalid node parameters (profiles and credentials are forbidden)."},
      {"version.tamsel.json", R"({"schema_version": 2, "name": "x", "nodes": []})",
       "Unsupported workflow version."},
      {"bom.tamsel.json", "\xEF\xBB\xBF" + valid, "byte-order mark"},
      {"folder.tamsel.json", "", "cannot read workflow"},
      {"gone.tamsel.json", "", "cannot open workflow"},
  };
  for (const Case& c : cases) {
    // An empty content means the file is not written.
    if (!c.content.empty())
      test::write_file(dir / c.file, c.content);
    // The document is dirty, so each open asks to discard first; Discard lets the open go ahead.
    recorder.asked.clear();
    recorder.answers.push_back(QMessageBox::Discard);
    recorder.file_answers.push_back({q((dir / c.file).string())});
    w.open();
    ASSERT_EQ(recorder.asked.size(), 2u) << c.file; // discard question, then the error
    // Drops the discard question so the error box is first.
    recorder.asked.erase(recorder.asked.begin());
    EXPECT_EQ(recorder.asked[0].kind, dialogs::Kind::Critical) << c.file;
    EXPECT_EQ(recorder.asked[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
    EXPECT_TRUE(recorder.asked[0].text.contains(QString::fromUtf8(c.message)))
        << c.file << ": " << recorder.asked[0].text.toStdString();
    EXPECT_EQ(w.flow, kept) << c.file;
    EXPECT_TRUE(w.path == dir / "ok.tamsel.json");
    // The document kept its changes, so it is still marked unsaved.
    EXPECT_EQ(w.marker->text(), QStringLiteral("[Unsaved]"));
  }
}

TEST_F(WorkflowTest, LoadedLaterUploadWithFilesShowsItsMessage) {
  Tab& w = make();
  const fs::path file = dir / "later.tamsel.json";
  // Written with save, bypassing the editor, so the file can hold an Upload after a Download that
  // still lists files.
  save(
      document({node("a", "List", location("b", "")), node("d", "Download", {{"folder", "/tmp/x"}}),
                node("u", "Upload", Json{{"bucket", "c"}, {"prefix", ""}, {"files", {"/x"}}})}),
      file);
  recorder.file_answers.push_back({q(file.string())});
  w.open();
  ASSERT_EQ(w.cards.size(), 3u);
  EXPECT_TRUE(card_texts(w)[2].endsWith(QStringLiteral(
      "|! Upload after Download uses its input; remove explicit source files.|invalid")));
  w.select("u");
  // The form hides the files field even though the parameters hold files.
  EXPECT_EQ(field<QPlainTextEdit>(w, "files"), nullptr);
  EXPECT_FALSE(w.run_button->isEnabled());
}

// The cards with their buttons and state labels, and the connectors, in chain order.
std::vector<QPointer<QWidget>> chain_widgets(QWidget* chain) {
  // Each direct child of the chain, plus a card's buttons and its first label; QPointer turns null
  // if a widget is deleted, which shows whether widgets are reused.
  std::vector<QPointer<QWidget>> out;
  for (QWidget* child : chain->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    out.emplace_back(child);
    for (QWidget* part : child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (qobject_cast<QPushButton*>(part) || part == child->findChild<QLabel*>())
        out.emplace_back(part);
  }
  return out;
}

TEST_F(WorkflowTest, TypingUpdatesTheChainInPlaceAndValidatesOncePerKey) {
  Tab& w = make();
  // The Copy to out/ lies inside the List's whole bucket, so it overlaps.
  w.flow = document({node("l", "List", location("b", "")), node("f", "Filter", {{"pattern", "*"}}),
                     node("c", "Copy", location("b", "out/"))});
  w.select("l");
  QCoreApplication::processEvents(); // new form rows are shown from the event loop
  const std::vector<QPointer<QWidget>> before = chain_widgets(w.chain);
  // Three cards each with button and label, plus two connectors.
  ASSERT_EQ(before.size(), 11u); // three cards of three, two connectors
  EXPECT_TRUE(card_texts(w)[2].endsWith(QStringLiteral("|! Target overlaps the source.|invalid")));

  // Half a prefix: the List breaks a rule, and the Copy no longer overlaps it.
  QLineEdit* prefix = field(w, "prefix");
  prefix->setFocus();
  // The number of validations so far.
  const std::size_t validated = w.validations();
  // One key, one validation.
  type(prefix, QStringLiteral("i"));
  EXPECT_EQ(w.validations(), validated + 1);
  // With prefix "i" the List breaks the prefix rule, and out/ no longer lies inside it, so the
  // Copy is valid.
  EXPECT_EQ(card_texts(w),
            texts({"1  List  {\"bucket\": \"b\", \"prefix\": \"i\"}|pending|! Prefix must be "
                   "relative and end with / (or be empty).|invalid",
                   "2  Filter  {\"pattern\": \"*\"}|pending|default",
                   "3  Copy  {\"bucket\": \"b\", \"prefix\": \"out/\"}|pending|default"}));
  EXPECT_EQ(w.validation->text(),
            QStringLiteral("Prefix must be relative and end with / (or be empty)."));
  type(prefix, QStringLiteral("n/"));
  // Two more keys, two more validations.
  EXPECT_EQ(w.validations(), validated + 3);
  EXPECT_EQ(card_texts(w)[0],
            QStringLiteral("1  List  {\"bucket\": \"b\", \"prefix\": \"in/\"}|pending|selected"));
  EXPECT_TRUE(w.validation->text().isEmpty());
  EXPECT_TRUE(prefix->hasFocus());
  const std::vector<QPointer<QWidget>> after = chain_widgets(w.chain);
  ASSERT_EQ(after.size(), before.size());
  // Typing updates the same widgets in place; none is recreated, so the focused field survives.
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(before[i]) << i; // not deleted
    EXPECT_EQ(before[i], after[i]) << i;
  }

  // Structural changes and the name validate once as well.
  add(w, "Download");
  EXPECT_EQ(w.validations(), validated + 4);
  type(w.name, QStringLiteral("x"));
  EXPECT_EQ(w.validations(), validated + 5);
}

TEST_F(WorkflowTest, FormFieldsFollowTheParameterKinds) {
  Tab& w = make();
  struct Case {
    const char* type;
    const char* param;
    const char* widget;     // class of the field
    const char* accessible; // its accessible name
    const char* label;      // its row label
    const char* button;     // the button of the row below, if any
  };
  const Case cases[] = {
      {"List", "bucket", "QComboBox", "bucket", "Bucket", nullptr},
      {"List", "prefix", "QLineEdit", "prefix", "Prefix", nullptr},
      {"Filter", "pattern", "QLineEdit", "pattern", "Pattern", nullptr},
      {"Download", "folder", "QLineEdit", "folder", "Folder", "browse_button"},
      {"Upload", "files", "QPlainTextEdit", "Source files (one per line)", "Source files",
       "add_files_button"},
  };
  for (const Case& c : cases) {
    const std::string id = "n";
    // new_node gives the type's default parameters.
    w.flow = document({node(id, c.type, new_node(c.type)["params"])});
    w.select(id);
    auto* input = w.form->findChild<QWidget*>(QString::fromLatin1(c.param));
    ASSERT_NE(input, nullptr) << c.param;
    EXPECT_STREQ(input->metaObject()->className(), c.widget) << c.param;
    EXPECT_EQ(input->accessibleName(), QString::fromUtf8(c.accessible)) << c.param;
    auto* label = qobject_cast<QLabel*>(w.form_layout->labelForField(input));
    ASSERT_NE(label, nullptr) << c.param;
    EXPECT_EQ(label->text(), QString::fromLatin1(c.label)) << c.param;
    // Only the expected extra button exists in the form.
    for (const char* button : {"browse_button", "add_files_button"})
      EXPECT_EQ(w.form->findChild<QPushButton*>(QString::fromLatin1(button)) != nullptr,
                c.button && std::string_view(c.button) == button)
          << c.param << " " << button;

    // What is typed lands in that parameter.
    Json stored = "a/";
    if (auto* box = qobject_cast<QComboBox*>(input))
      box->setCurrentText(QStringLiteral("a/"));
    else if (auto* line = qobject_cast<QLineEdit*>(input))
      line->setText(QStringLiteral("a/"));
    else if (auto* lines = qobject_cast<QPlainTextEdit*>(input)) {
      lines->setPlainText(QStringLiteral("/a\n/b"));
      stored = Json{"/a", "/b"};
    }
    EXPECT_EQ(w.flow["nodes"][0]["params"][c.param], stored) << c.param;
  }

  // Every parameter of every type has its field.
  for (const NodeFields& fields : FIELDS) {
    w.flow = document({node("n", std::string(fields.type), new_node(fields.type)["params"])});
    w.select("n");
    for (const ParamField& param : fields.params)
      EXPECT_NE(w.form->findChild<QWidget*>(q(std::string(param.name))), nullptr)
          << fields.type << " " << param.name;
  }
}

// ---- the run panel without storage -------------------------------------------------------

TEST_F(WorkflowTest, RunButtonNeedsAValidChainAProfileAndAnIdleExplorer) {
  Tab& w = make();
  w.flow = document({node("a", "List", location("b", ""))});
  // render shows the directly assigned document.
  w.render();
  EXPECT_FALSE(w.run_button->isEnabled()); // no profile
  // The profile only has to exist; no request reaches this address in this test.
  store.save_profile("dev", "http://127.0.0.1:9", "us-east-1", "AKID", "SECRET");
  store.set_active("dev");
  // refresh rereads the active profile.
  w.refresh();
  EXPECT_EQ(w.profile->text(), QStringLiteral("Profile: dev"));
  EXPECT_TRUE(w.run_button->isEnabled());

  // An Explorer operation holds the slot: no run, and Ctrl+Return asks nothing.
  auto release = std::make_shared<std::promise<void>>();
  // Holds the Explorer's background slot until the promise is set; the shared future is copied
  // into the callable.
  ASSERT_TRUE(explorer->background()._run_op([f = release->get_future().share()] { f.wait(); }));
  EXPECT_FALSE(w.run_button->isEnabled());
  w.log->appendPlainText(QStringLiteral("earlier"));
  w.log->setFocus();
  // With the Explorer busy, Ctrl+Return asks nothing and leaves the log as it was.
  QTest::keyClick(w.log, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(recorder.asked.empty());
  EXPECT_EQ(w.log->toPlainText(), QStringLiteral("earlier"));
  release->set_value();
  // Waited for, because the slot's release is reported back through the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.run_button->isEnabled(); }, 5000));

  // The slot taken while the confirmation is open: nothing runs.
  QSignalSpy busy(explorer.get(), &ExplorerWidget::busy_changed);
  auto held = std::make_shared<std::promise<void>>();
  // Takes the slot while the confirmation is open, as if the Explorer started work in the
  // meantime.
  dialogs::set_responder([&](const dialogs::Request& r) {
    recorder.asked.push_back(r);
    EXPECT_TRUE(explorer->background()._run_op([f = held->get_future().share()] { f.wait(); }));
    return QMessageBox::Ok;
  });
  w.run_or_stop();
  ASSERT_EQ(recorder.asked.size(), 1u);
  EXPECT_EQ(recorder.asked[0].kind, dialogs::Kind::Confirm);
  EXPECT_EQ(recorder.asked[0].title, QStringLiteral("Run workflow"));
  EXPECT_EQ(recorder.asked[0].accept_text, QStringLiteral("Run workflow"));
  EXPECT_EQ(recorder.asked[0].text, confirmation_text(w.flow, QStringLiteral("dev")));
  EXPECT_FALSE(w.running());
  // One busy change only: the run never took the slot.
  EXPECT_EQ(busy.count(), 1); // the Explorer's own operation only
  EXPECT_EQ(w.status->text(), QStringLiteral("Idle"));
  EXPECT_EQ(w.progress->maximum(), 1);
  EXPECT_EQ(w.progress->value(), 0);
  EXPECT_TRUE(w.editor->isEnabled());
  // The log is cleared after confirming and before the slot is tried.
  EXPECT_TRUE(w.log->toPlainText().isEmpty()); // cleared before the slot refused
  // Releases the held operation so TearDown's wait ends.
  held->set_value();
}

TEST_F(WorkflowTest, DeclinedConfirmationAndTheDeleteButton) {
  store.save_profile("dev", "http://127.0.0.1:9", "us-east-1", "AKID", "SECRET");
  store.set_active("dev");
  Tab& w = make();
  // A Delete in the chain changes the accept button's text.
  w.flow = document({node("a", "List", location("b", "")), node("d", "Delete", Json::object())});
  w.render();
  w.log->appendPlainText(QStringLiteral("earlier"));
  recorder.answers.push_back(QMessageBox::Cancel);
  QTest::mouseClick(w.run_button, Qt::LeftButton);
  ASSERT_EQ(recorder.asked.size(), 1u);
  EXPECT_EQ(recorder.asked[0].accept_text, QStringLiteral("Delete and run"));
  EXPECT_FALSE(w.running());
  // Declining leaves the log alone.
  EXPECT_EQ(w.log->toPlainText(), QStringLiteral("earlier"));
  EXPECT_FALSE(explorer->_busy());

  // Confirmed, but no client can be made: the Explorer says why, nothing runs.
  client_fails = true;
  recorder.answers.push_back(QMessageBox::Ok);
  w.run_or_stop();
  ASSERT_EQ(recorder.asked.size(), 3u);
  EXPECT_EQ(recorder.asked[2].kind, dialogs::Kind::Critical);
  EXPECT_EQ(recorder.asked[2].text, QStringLiteral("unknown profile: dev"));
  EXPECT_FALSE(w.running());
  EXPECT_FALSE(explorer->_busy());
  EXPECT_EQ(w.log->toPlainText(), QStringLiteral("earlier"));
  EXPECT_EQ(w.status->text(), QStringLiteral("Idle"));
}

// A progress event numbered by i, in its time and in its copied count.
RunEvent event_of(int i, const std::string& message = "m") {
  return RunEvent{
      {"run_id", "r"},
      {"time", "t" + std::to_string(i)},
      {"node_id", ""},
      {"node_type", "Run"},
      {"state", "progress"},
      {"message", message + " \u00e9"},
      {"changes", Json{{"copied", i}, {"uploaded", 0}, {"downloaded", 0}, {"deleted", 0}}}};
}

TEST_F(WorkflowTest, LogKeepsItsLastLinesAndTheExportEveryEvent) {
  Tab& w = make();
  QSignalSpy status(&w.tab, &WorkflowWidget::status_message);
  // 5100 events exceed the log's 5000 lines but not the stored events.
  for (int i = 0; i < 5100; ++i)
    Q_EMIT w.tab.event_received(event_of(i));
  EXPECT_EQ(w.events.size(), 5100u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.log->document()->blockCount() == 5000; }, 5000));
  // The first hundred lines were dropped from the log.
  EXPECT_EQ(w.log->document()->firstBlock().text(),
            QStringLiteral("t100  Run  progress  m \u00e9"));
  // Progress events send no status messages.
  EXPECT_EQ(status.count(), 0);
  w.refresh();
  EXPECT_TRUE(w.export_button->isEnabled());

  const fs::path out = dir / "run.jsonl";
  recorder.file_answers.push_back({q(out.string())});
  QTest::mouseClick(w.export_button, Qt::LeftButton);
  EXPECT_EQ(recorder.files_asked.back().title, QStringLiteral("Export run log"));
  EXPECT_EQ(recorder.files_asked.back().filter, QStringLiteral("JSON Lines (*.jsonl)"));
  std::istringstream lines(test::read_file(out));
  std::size_t n = 0;
  // Each exported line is the compact JSON of one event, in order.
  for (std::string line; std::getline(lines, line); ++n)
    ASSERT_EQ(line, compact_json(w.events[n]));
  EXPECT_EQ(n, 5100u);
  // Compact here means ", " and ": " separators, keys in stored order and non-ASCII text
  // unescaped.
  EXPECT_EQ(test::read_file(out).substr(0, test::read_file(out).find('\n')),
            "{\"run_id\": \"r\", \"time\": \"t0\", \"node_id\": \"\", \"node_type\": \"Run\", "
            "\"state\": \"progress\", \"message\": \"m \u00e9\", \"changes\": {\"copied\": 0, "
            "\"uploaded\": 0, \"downloaded\": 0, \"deleted\": 0}}");

  // A folder that cannot be written: the error, and no file, not even a part.
  fs::path locked = dir / "locked";
  fs::create_directories(locked);
  // Read and search only; when the process still may write there, as the superuser may, /sys takes
  // its place.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(locked.c_str(), W_OK) == 0)
    locked = "/sys"; // the superuser writes anywhere else
  recorder.file_answers.push_back({q((locked / "run.jsonl").string())});
  w.export_log();
  const auto errors = shown_of(dialogs::Kind::Critical);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.contains(QStringLiteral("Permission denied")))
      << errors[0].text.toStdString();
  EXPECT_FALSE(fs::exists(locked / "run.jsonl"));
  // No file with the ".tamsel-" prefix remains, so a failed export leaves nothing partial behind.
  for (const auto& entry : fs::directory_iterator(locked))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tamsel-"));
  // Restores write access so the temporary directory can be removed.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(w.events.size(), 5100u);

  // Clear empties the events and log, resets the status and disables export.
  QTest::mouseClick(w.clear_button, Qt::LeftButton);
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.log->toPlainText().isEmpty());
  EXPECT_EQ(w.status->text(), QStringLiteral("Idle"));
  EXPECT_FALSE(w.export_button->isEnabled());
}

// ---- runs against the storage server ------------------------------------------------------

// The members of an event that do not depend on the moment of the run.
Json comparable(Json event) {
  // Run id and time differ between runs.
  event.erase("run_id");
  event.erase("time");
  // A completed run's message keeps only its first 20 characters, the part compared between runs.
  if (event["node_type"] == "Run" && event["state"] == "completed")
    event["message"] = event["message"].get<std::string>().substr(0, 20);
  return event;
}

// Progress events are dropped because their number and timing depend on the run.
std::vector<Json> without_progress(const std::vector<Json>& events) {
  std::vector<Json> out;
  for (const Json& e : events)
    if (e["state"] != "progress")
      out.push_back(comparable(e));
  return out;
}

// Reads a JSON Lines file into one value per line.
std::vector<Json> read_lines(const fs::path& file) {
  std::vector<Json> out;
  std::istringstream lines(test::read_file(file));
  for (std::string line; std::getline(lines, line);)
    out.push_back(Json::parse(line));
  return out;
}

TEST_F(WorkflowTest, EditorBuiltWorkflowRunsHereAndWithTamselRun) {
  test::TestBucket src("wf-src");
  test::TestBucket dst("wf-dst");
  // Two CSV files, one nested, and a text file the Filter must drop.
  for (const char* key : {"in/a.csv", "in/sub/b.csv", "in/c.txt"})
    src.put(key, std::string("content of ") + key);
  use_server();
  Tab& w = make();
  // Reloads the bucket list so the bucket combo can offer the test buckets.
  explorer->reload();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return explorer->bucket_names().contains(q(dst.name())); }, 10000));

  // List -> Filter -> Copy, built as a user builds it.
  add(w, "List");
  auto* bucket = field<QComboBox>(w, "bucket");
  EXPECT_GE(bucket->findText(q(src.name())), 0); // the Explorer's buckets to choose from
  bucket->setCurrentIndex(bucket->findText(q(src.name())));
  type(field(w, "prefix"), QStringLiteral("in/"));
  add(w, "Filter");
  EXPECT_EQ(field(w, "pattern")->text(), QStringLiteral("*.csv"));
  add(w, "Copy");
  type(field<QComboBox>(w, "bucket"), q(dst.name()));
  type(field(w, "prefix"), QStringLiteral("copy/"));
  w.name->setText(QStringLiteral("Copy CSV"));
  EXPECT_TRUE(w.validation->text().isEmpty());

  // Saved, forgotten, opened again.
  const fs::path file = dir / "copy.tamsel.json";
  recorder.file_answers.push_back({q(file.string())});
  w.name->setFocus();
  // Ctrl+S saves through the picker, since the document has no path yet.
  QTest::keyClick(w.name, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(fs::exists(file));
  const Json built = w.flow;
  // Not dirty after saving, so new_ asks nothing.
  w.new_();
  recorder.file_answers.push_back({q(file.string())});
  QTest::keyClick(w.name, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(w.flow, built);
  ASSERT_TRUE(w.run_button->isEnabled());

  // Run it.
  QSignalSpy status(&w.tab, &WorkflowWidget::status_message);
  recorder.answers.push_back(QMessageBox::Ok);
  // Ctrl+Return asks for confirmation; the queued Ok starts the run.
  QTest::keyClick(w.name, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(recorder.asked.size(), 1u);
  EXPECT_EQ(recorder.asked[0].text, confirmation_text(built, QStringLiteral("dev")));
  EXPECT_TRUE(w.running());
  EXPECT_FALSE(w.editor->isEnabled());
  EXPECT_EQ(w.run_button->text(), QStringLiteral("Stop"));
  EXPECT_EQ(w.run_button->toolTip(),
            QStringLiteral("Stop cooperatively; completed changes remain."));
  EXPECT_FALSE(w.clear_button->isEnabled());
  // Maximum 0 shows a busy indicator while the run lasts.
  EXPECT_EQ(w.progress->maximum(), 0); // busy
  wait_until_idle(w);

  EXPECT_EQ(recorder.asked.size(), 1u); // no error dialog
  EXPECT_EQ(w.status->text(), QStringLiteral("Completed"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Workflow: Completed"));
  // The first status message names the node and its place in the chain.
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("Workflow: Running \u2013 node 1 of 3: List"));
  for (const auto& [id, label] : w.cards)
    EXPECT_EQ(label->text(), QStringLiteral("completed")) << id;
  EXPECT_EQ(w.progress->maximum(), 1);
  EXPECT_EQ(w.progress->value(), 1);
  EXPECT_TRUE(w.editor->isEnabled());
  EXPECT_TRUE(w.export_button->isEnabled());
  // Only the CSV files were copied, their paths below "in/" kept under "copy/".
  EXPECT_EQ(test::boto("out = keys_of(args['b'])", {{"b", dst.name()}}),
            nlohmann::json::array({"copy/a.csv", "copy/sub/b.csv"}));
  EXPECT_EQ(w.events.front()["state"], "started");
  EXPECT_EQ(w.events.back()["node_type"], "Run");
  EXPECT_EQ(w.events.back()["state"], "completed");
  EXPECT_EQ(w.log->document()->blockCount(), static_cast<int>(w.events.size()));

  // The exported log holds the events, line by line.
  const fs::path exported = dir / "tab.jsonl";
  recorder.file_answers.push_back({q(exported.string())});
  w.export_log();
  const std::vector<Json> lines = read_lines(exported);
  ASSERT_EQ(lines.size(), w.events.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], w.events[i]) << i;

  // The same file with tamsel-run gives the same events.
  const fs::path cli_log = dir / "cli.jsonl";
  // The same saved file run by the command, with credentials from the environment and its own
  // config folder.
  const test::ProcessResult r =
      test::run_process({std::string(std::getenv("TAMSEL_TEST_BIN_DIR")) + "/tamsel-run",
                         "--source", "environment", "--log", cli_log.string(), file.string()},
                        {},
                        {{"TAMSEL_CONFIG_DIR", (dir / "cli-cfg").string()},
                         {"AWS_ENDPOINT_URL", test::s3_endpoint()},
                         {"AWS_ACCESS_KEY_ID", "testing"},
                         {"AWS_SECRET_ACCESS_KEY", "testing"},
                         {"AWS_REGION", "us-east-1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Apart from progress, run ids, times and the completed message's tail, both runs log the same
  // events.
  EXPECT_EQ(without_progress(read_lines(cli_log)), without_progress(lines));
}

TEST_F(WorkflowTest, StopDuringACopyOf400Objects) {
  test::TestBucket src("wf-stop-src");
  test::TestBucket dst("wf-stop-dst");
  // 400 objects named o/000 to o/399.
  test::boto("put_all(args['b'], ['o/%03d' % i for i in range(400)], b'x')", {{"b", src.name()}});
  use_server();
  Tab& w = make();
  // The Filter after the Copy never starts once the run is stopped, so it ends skipped.
  w.flow = document({node("l", "List", location(src.name(), "o/")),
                     node("c", "Copy", location(dst.name(), "")),
                     node("f", "Filter", {{"pattern", "*"}})});
  w.render();
  QSignalSpy status(&w.tab, &WorkflowWidget::status_message);
  recorder.answers.push_back(QMessageBox::Ok);
  w.run_or_stop();
  ASSERT_TRUE(w.running());
  // Waits until the Copy has reported its third object, so the stop falls in the middle of the
  // copy.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(w.events.begin(), w.events.end(), [](const Json& e) {
          return e["node_id"] == "c" && e["state"] == "object" && e["count"] == 3;
        });
      },
      30000));
  // While copying, the bar counts the 400 objects.
  EXPECT_EQ(w.progress->maximum(), 400);

  // While running, the run button is Stop; after a click it stays disabled until the run ends.
  QTest::mouseClick(w.run_button, Qt::LeftButton);
  EXPECT_EQ(w.status->text(), QStringLiteral("Stopping\u2026"));
  EXPECT_FALSE(w.run_button->isEnabled());
  EXPECT_TRUE(w.running());
  EXPECT_TRUE(w.log->toPlainText().endsWith(
      QStringLiteral("Stop requested. Completed changes are not rolled back.")));
  wait_until_idle(w);

  EXPECT_EQ(w.status->text(), QStringLiteral("Cancelled"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Workflow: Cancelled"));
  EXPECT_EQ(recorder.asked.size(), 1u); // the confirmation; no error dialog
  EXPECT_EQ(w.cards.at("l")->text(), QStringLiteral("completed"));
  EXPECT_EQ(w.cards.at("c")->text(), QStringLiteral("cancelled"));
  EXPECT_EQ(w.cards.at("f")->text(), QStringLiteral("skipped"));
  EXPECT_EQ(w._states.at("f"), QStringLiteral("skipped"));
  EXPECT_EQ(w.progress->maximum(), 1);
  EXPECT_EQ(w.progress->value(), 0);
  EXPECT_TRUE(w.run_button->isEnabled());

  // What the run says it changed is what the server holds.
  const Json& last = w.events.back();
  ASSERT_EQ(last["node_type"], "Run");
  ASSERT_EQ(last["state"], "cancelled");
  const Json& node_event = w.events[w.events.size() - 2];
  ASSERT_EQ(node_event["state"], "cancelled");
  // At least the three reported objects and fewer than all were copied.
  const auto copied = last["changes"]["copied"].get<std::size_t>();
  EXPECT_GE(copied, 3u);
  EXPECT_LT(copied, 400u);
  const std::vector<std::string> found = dst.keys();
  const std::string detail = node_event["message"];
  // Stopped between two objects, the server holds exactly the counted ones; stopped during a
  // transfer, it may hold one more.
  if (detail.starts_with("Workflow cancelled.")) {
    EXPECT_EQ(found.size(), copied); // stopped between two objects
  } else {
    // Stopped while an object was on its way: the server may have finished it.
    EXPECT_TRUE(detail.starts_with("Transfer cancelled.")) << detail;
    EXPECT_TRUE(found.size() == copied || found.size() == copied + 1) << found.size();
  }
  EXPECT_EQ(last["changes"]["deleted"], 0);
}

TEST_F(WorkflowTest, InvalidNodeIsRefusedAndAFailedRunIsShownOnce) {
  test::TestBucket src("wf-fail-src");
  test::TestBucket dst("wf-fail-dst");
  use_server();
  Tab& w = make();
  // An empty bucket makes the List invalid, so neither the shortcut nor run_or_stop asks anything.
  w.flow =
      document({node("l", "List", location("", "")), node("c", "Copy", location(dst.name(), ""))});
  w.render();
  EXPECT_EQ(w.validation->text(),
            QStringLiteral("Bucket is required and must not contain a slash."));
  EXPECT_EQ(w.cards.size(), 2u);
  EXPECT_FALSE(w.run_button->isEnabled());
  w.name->setFocus();
  QTest::keyClick(w.name, Qt::Key_Return, Qt::ControlModifier);
  w.run_or_stop();
  EXPECT_TRUE(recorder.asked.empty());
  EXPECT_FALSE(w.running());

  // A bucket that does not exist: the List fails, the Copy never starts.
  w.update_param("l", "bucket", "wf-no-such-bucket-4711");
  ASSERT_TRUE(w.run_button->isEnabled());
  recorder.answers.push_back(QMessageBox::Ok);
  w.run_or_stop();
  wait_until_idle(w);
  // The failed List stops the chain: the Copy is skipped and one error box names NoSuchBucket.
  EXPECT_EQ(w.cards.at("l")->text(), QStringLiteral("failed"));
  EXPECT_EQ(w.cards.at("c")->text(), QStringLiteral("skipped"));
  EXPECT_EQ(w.status->text(), QStringLiteral("Failed"));
  EXPECT_EQ(w.progress->value(), 0);
  const auto errors = shown_of(dialogs::Kind::Critical);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  EXPECT_TRUE(errors[0].text.contains(QStringLiteral("NoSuchBucket")))
      << errors[0].text.toStdString();
  EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("List  failed")));

  // Starting the next run clears the log and the events first.
  recorder.answers.push_back(QMessageBox::Ok);
  w.update_param("l", "bucket", src.name());
  const std::size_t before = w.events.size();
  ASSERT_GT(before, 0u);
  w.run_or_stop();
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.log->toPlainText().isEmpty());
  EXPECT_EQ(w.cards.at("c")->text(), QStringLiteral("pending"));
  wait_until_idle(w);
  EXPECT_EQ(w.status->text(), QStringLiteral("Completed"));
}

} // namespace
} // namespace tamsel
