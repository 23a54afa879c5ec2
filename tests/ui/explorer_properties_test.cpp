// Properties, links and archives in real widgets against the moto server:
// an object's properties opened with their key, every value selectable, an
// edit refused while a name is bad, then saved and checked with boto3; share
// and upload links used by a plain HTTP client; the archive mark and the
// restore offered by a download; a folder's totals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/explorer_rows.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "ui/bulk_edit_dialog.h"
#include "ui/explorer.h"
#include "ui/folder_properties_dialog.h"
#include "ui/properties_dialog.h"
#include "ui/restore_dialog.h"
#include "ui/share_link_dialog.h"
#include "ui/transfer_list.h"

namespace tamsel {
namespace {

using test::row_at;
using test::row_count;
using test::row_rect;
using test::TreeRow;

using nlohmann::json;
using test::texts;

// Each test gets a fresh bucket holding p/a.csv, stored as text/csv with the metadata owner=ann
// and the tag env=test, and an Explorer already showing p/.
class PropertiesTest : public test::ExplorerFixture {
protected:
  void SetUp() override {
    bucket = std::make_unique<test::TestBucket>("props");
    // The object is stored through boto3 before the Explorer is made, so the first listing of p/
    // already contains it.
    test::boto_run(R"(
s3.put_object(Bucket=args["b"], Key="p/a.csv", Body=b"a,b", ContentType="text/csv",
              Metadata={"owner": "ann"}, Tagging="env=test"))",
                   {{"b", bucket->name()}});
    make([] { return std::make_shared<S3Client>(test::moto_client()); });
    // open_folder comes after make, because the Explorer and its client must exist before a folder
    // can be listed.
    open_folder(bucket->name(), QStringLiteral("p/"));
  }
  std::unique_ptr<test::TestBucket> bucket;
};

TEST_F(PropertiesTest, AltReturnShowsThePropertiesAndSavesAnEdit) {
  select(texts({"p/a.csv"}));
  std::map<QString, QString> shown;
  int saves_refused = 0;
  // This handler runs while the properties dialog is shown. It records every read-only line edit
  // by its accessible name, which is how the test checks that the values are shown in selectable
  // fields. It then edits the content type, a tag and a new metadata row, and clicks Save twice:
  // first with an invalid name, then with a valid one.
  ui.handlers.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<PropertiesDialog&>(d);
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>())
      if (edit->isReadOnly())
        shown[edit->accessibleName()] = edit->text();
    EXPECT_EQ(dialog.header_edits.at("ContentType")->text(), QStringLiteral("text/csv"));
    dialog.header_edits.at("ContentType")->setText(QStringLiteral("application/json"));
    dialog.tags_table->item(0, 1)->setText(QStringLiteral("prod"));
    dialog.findChild<QPushButton*>(QStringLiteral("metadata_table_add"))->click();
    // The row just added has index 1, because the existing owner=ann entry occupies row 0.
    dialog.metadata_table->item(1, 0)->setText(QStringLiteral("bad name"));
    QPushButton* save = dialog.button_box->button(QDialogButtonBox::Save);
    save->click();
    // A refused save leaves the dialog open and not Accepted, so reading result() here tells the
    // first click apart from the second.
    if (dialog.result() != QDialog::Accepted)
      ++saves_refused;
    dialog.metadata_table->item(1, 0)->setText(QStringLiteral("Reviewed-By"));
    dialog.metadata_table->item(1, 1)->setText(QStringLiteral("bob"));
    save->click();
  });
  x->tree->setFocus();
  // Alt+Return on the focused tree is expected to open the same dialog as the properties action,
  // and exactly once, as dialogs_run shows.
  QTest::keyClick(x->tree, Qt::Key_Return, Qt::AltModifier);
  settle();

  EXPECT_EQ(ui.dialogs_run, 1);
  EXPECT_EQ(shown[QStringLiteral("Bucket")], QString::fromStdString(bucket->name()));
  EXPECT_EQ(shown[QStringLiteral("Key")], QStringLiteral("p/a.csv"));
  // Size shows the raw byte count followed by format_size of it, here 3 bytes for "a,b".
  EXPECT_EQ(shown[QStringLiteral("Size")], QStringLiteral("3 bytes (%1)").arg(format_size(3)));
  EXPECT_FALSE(shown[QStringLiteral("ETag")].isEmpty());
  EXPECT_FALSE(shown[QStringLiteral("Last modified")].isEmpty());

  // Only the bad name was refused; the corrected save raised no question, so asked holds exactly
  // the refusal.
  EXPECT_EQ(saves_refused, 1);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Properties not saved"));
  EXPECT_EQ(ui.asked[0].text,
            QStringLiteral("The metadata name \"bad name\" can hold only letters, digits and the "
                           "characters ! # $ % & ' * + - . ^ _ ` | ~. Correct it and save again."));
  const json stored = test::boto_run(R"(
h = s3.head_object(Bucket=args["b"], Key="p/a.csv")
t = s3.get_object_tagging(Bucket=args["b"], Key="p/a.csv")["TagSet"]
out = [h["ContentType"], h["Metadata"], [[x["Key"], x["Value"]] for x in t]])",
                                     {{"b", bucket->name()}});
  // Metadata names come back lowercased, so Reviewed-By is stored as reviewed-by. The untouched
  // owner entry survives, and the tag value prod replaces test.
  EXPECT_EQ(stored, json::array({"application/json",
                                 {{"owner", "ann"}, {"reviewed-by", "bob"}},
                                 json::array({json::array({"env", "prod"})})}));
  // The body's hash still equals that of "a,b", so saving the properties did not alter the
  // content.
  EXPECT_EQ(bucket->sha256("p/a.csv"), test::boto_run(R"(
import hashlib
out = hashlib.sha256(b"a,b").hexdigest())"));
}

// Closing the dialog sends nothing.
TEST_F(PropertiesTest, CloseSendsNothing) {
  select(texts({"p/a.csv"}));
  // No handler is queued here, so the dialog helper leaves the dialog to run unanswered.
  x->properties_action->trigger();
  settle();
  EXPECT_EQ(ui.dialogs_run, 1); // left unfinished: rejected
  // With no transfer rows and no question asked, closing the dialog sent no request at all.
  EXPECT_TRUE(x->transfers->rows().isEmpty());
  EXPECT_TRUE(ui.asked.empty());
}

// [status, body] of a plain HTTP request through a link.
json through(const QString& url, const std::string& method = "GET", const std::string& data = {}) {
  // The request runs in Python's urllib. An HTTP error status is caught and returned as [code, ""]
  // instead of failing the script, so a refused link still yields its status. Only PUT carries a
  // body.
  return test::boto_run(R"(
import urllib.request, urllib.error
# As curl -T sends a file: not as a form, which a server may parse away.
headers = {"Content-Type": "application/octet-stream"} if args["method"] == "PUT" else {}
req = urllib.request.Request(args["url"], method=args["method"], headers=headers,
                             data=args["data"].encode() if args["method"] == "PUT" else None)
try:
    with urllib.request.urlopen(req) as r:
        out = [r.status, r.read().decode()]
except urllib.error.HTTPError as e:
    out = [e.code, ""])",
                        {{"url", url.toStdString()}, {"method", method}, {"data", data}});
}

// Works the link dialog: optionally a file name, then Create, until the
// link shows; returns the link and what the dialog said of it.
std::function<void(QDialog&)> make_link(QString* url, QString* verdict, QString name = {}) {
  // The url and verdict pointers are captured, so the strings they point to must outlive the run
  // of the dialog. name_edit can be null, and it is set only when present.
  return [url, verdict, name](QDialog& d) {
    auto& dialog = dynamic_cast<ShareLinkDialog&>(d);
    if (dialog.name_edit)
      dialog.name_edit->setText(name);
    dialog.create_btn->click();
    // The verdict label fills in only after Create has produced and tried the link, so the link is
    // read once that text appears.
    ASSERT_TRUE(test::wait_for([&] { return !dialog.verdict_label->text().isEmpty(); }));
    *url = dialog.link_edit->text();
    *verdict = dialog.verdict_label->text();
  };
}

TEST_F(PropertiesTest, ShareLinksForOneObjectSeveralAndAnUpload) {
  bucket->put("p/b.txt", "bee");
  // Reloading the view makes p/b.txt, which was put after the fixture's listing, appear as a row
  // that can be selected.
  x->_load_view();
  settle();

  QString url, verdict;
  select(texts({"p/a.csv"}));
  ui.handlers.push_back(make_link(&url, &verdict));
  x->share_link_action->trigger();
  settle();
  EXPECT_EQ(verdict, QStringLiteral("The link was tried and works."));
  EXPECT_EQ(through(url), json::array({200, "a,b"}));

  // Several: a CSV of key, link and expiry, written where the user chose.
  test::TempDir dir;
  const QString csv = QString::fromStdString((dir / "links.csv").string());
  // The file dialog that asks where to save the links CSV is answered with this path.
  ui.file_answers = {QStringList{csv}};
  select(texts({"p/a.csv", "p/b.txt"}));
  ui.handlers.push_back(make_link(&url, &verdict));
  x->share_link_action->trigger();
  settle();
  // With several objects selected, the verdict first reports the CSV it saved and then the outcome
  // of trying a link.
  EXPECT_EQ(verdict, QStringLiteral("Saved 2 links to %1. The link was tried and works.").arg(csv));
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 4); // the header, two links, the end of the last line
  EXPECT_EQ(lines[0], QStringLiteral("key,link,expiry"));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("p/b.txt,http")));
  // section(',', 1, 1) takes the second field, the link, which is correct only while the key
  // itself contains no comma.
  EXPECT_EQ(through(lines[2].section(QLatin1Char(','), 1, 1)), json::array({200, "bee"}));

  // An upload link for a file in the folder.
  x->_navigate(QString());
  settle();
  select(texts({"p/"}));
  ui.handlers.push_back(make_link(&url, &verdict, QStringLiteral("up.txt")));
  x->upload_link_action->trigger();
  settle();
  // A PUT of "sent" through the link is expected to store p/up.txt, from the folder p/ and the
  // name typed into name_edit.
  EXPECT_EQ(through(url, "PUT", "sent")[0], 200);
  EXPECT_EQ(bucket->sha256("p/up.txt"), test::boto_run(R"(
import hashlib
out = hashlib.sha256(b"sent").hexdigest())"));
}

TEST_F(PropertiesTest, ArchivedObjectsAreMarkedAndOfferARestore) {
  // The object is put directly in the GLACIER class, so it counts as archived from the start.
  test::boto_run(
      R"(s3.put_object(Bucket=args["b"], Key="p/cold.csv", Body=b"x", StorageClass="GLACIER"))",
      {{"b", bucket->name()}});
  x->_load_view();
  settle();
  TreeRow cold = row(QStringLiteral("p/cold.csv"));
  ASSERT_NE(cold, nullptr);
  const QString note =
      QStringLiteral("Archived in GLACIER: restore it before downloading or previewing it.");
  // The archive note is carried in the accessible description as well as in the tooltip and the
  // icon, so it is not conveyed by the icon alone.
  EXPECT_EQ(cold->data(0, Qt::AccessibleDescriptionRole).toString(), note);
  EXPECT_TRUE(cold->toolTip(0).contains(QStringLiteral("Archived in GLACIER")));
  EXPECT_FALSE(cold->icon(0).isNull());
  // An object that is not archived has no accessible description at all, not an empty one.
  EXPECT_FALSE(row(QStringLiteral("p/a.csv"))->data(0, Qt::AccessibleDescriptionRole).isValid());

  // A download meets the archive: the question, then the restore dialog.
  test::TempDir dir;
  select(texts({"p/cold.csv"}));
  // Three answers are queued in order: the download destination, Yes to the archive question, and
  // then the restore dialog handler below.
  ui.file_answers = {QStringList{QString::fromStdString((dir / "cold.csv").string())}};
  ui.answers = {QMessageBox::Yes};
  ui.handlers.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<RestoreDialog&>(d);
    dialog.tier_combo->setCurrentIndex(2); // Bulk
    dialog.days_spin->setValue(3);
    dialog.accept();
  });
  x->download_action->trigger();
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Archived object"));
  EXPECT_EQ(ui.asked[0].text, QStringLiteral("p/cold.csv is archived and cannot be read until a "
                                             "copy is restored. Restore it now?"));
  EXPECT_EQ(ui.dialogs_run, 1);
  // The Restore header from head_object being a string shows that the restore request reached the
  // server.
  const json restore =
      test::boto_run(R"(out = s3.head_object(Bucket=args["b"], Key="p/cold.csv").get("Restore"))",
                     {{"b", bucket->name()}});
  EXPECT_TRUE(restore.is_string()) << restore.dump();
}

TEST_F(PropertiesTest, ChangeSelectedObjectsShowsTheOutcomeOfEach) {
  bucket->put("p/b.txt", "bee");
  x->_load_view();
  settle();
  select(texts({"p/a.csv", "p/b.txt"}));
  QString preview;
  ui.handlers.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<BulkEditDialog&>(d);
    dialog.kind_combo->setCurrentIndex(1); // user metadata
    dialog.name_edit->setText(QStringLiteral("bad name"));
    dialog.value_edit->setText(QStringLiteral("v"));
    // This first apply is refused with one question, so the single entry in asked comes from it.
    dialog._apply(); // refused: nothing is sent
    dialog.name_edit->setText(QStringLiteral("Owner"));
    // The preview is read after the name is fixed, and it shows the name lowercased: Owner becomes
    // owner.
    preview = dialog.preview_label->text();
    dialog._apply();
  });
  x->bulk_edit_action->trigger();
  settle();
  EXPECT_EQ(preview, QStringLiteral(
                         "Set the metadata entry owner to \"v\". On 2 objects: p/a.csv, p/b.txt"));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Nothing changed"));
  // The per-object results appear in a separate dialog that is a child of the Explorer, and it is
  // closed at the end of the test.
  auto* results = explorer->findChild<BulkResultsDialog*>();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->summary_label->text(),
            QStringLiteral("Set the metadata entry owner to \"v\". Done for 2 of 2 objects."));
  ASSERT_EQ(results->results_table->rowCount(), 2);
  // a.csv had owner=ann: changed; b.txt had none: changed too.
  EXPECT_EQ(results->results_table->item(0, 1)->text(), QStringLiteral("Changed."));
  EXPECT_EQ(results->results_table->item(1, 1)->text(), QStringLiteral("Changed."));
  EXPECT_EQ(test::boto_run(R"(
out = [s3.head_object(Bucket=args["b"], Key=k)["Metadata"] for k in ["p/a.csv", "p/b.txt"]])",
                           {{"b", bucket->name()}}),
            json::parse(R"([{"owner": "v"}, {"owner": "v"}])"));
  results->close();
}

TEST_F(PropertiesTest, FolderPropertiesCountWhatIsUnderIt) {
  // Three 5-byte STANDARD_IA objects are added beside p/a.csv, which is 3 bytes in STANDARD. That
  // gives 4 objects and 3 + 15 = 18 bytes, split over two storage classes.
  test::boto_run(R"(
for i in range(3):
    s3.put_object(Bucket=args["b"], Key=f"p/sub/{i}", Body=b"12345", StorageClass="STANDARD_IA"))",
                 {{"b", bucket->name()}});
  x->_navigate(QString());
  settle();
  select(texts({"p/"}));
  x->properties_action->trigger();
  auto* dialog = explorer->findChild<FolderPropertiesDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The counting finishes after the dialog is open, so the totals are read only once the state
  // reads Counted.
  ASSERT_TRUE(
      test::wait_for([&] { return dialog->state_label->text() == QStringLiteral("Counted."); }));
  EXPECT_EQ(dialog->totals_label->text(),
            QStringLiteral("4 objects, %1 (18 bytes)").arg(format_size(18)));
  // One row per storage class: STANDARD with 1 object and STANDARD_IA with 3.
  ASSERT_EQ(dialog->classes_table->rowCount(), 2);
  EXPECT_EQ(dialog->classes_table->item(0, 0)->text(), QStringLiteral("STANDARD"));
  EXPECT_EQ(dialog->classes_table->item(0, 1)->text(), QStringLiteral("1"));
  EXPECT_EQ(dialog->classes_table->item(1, 0)->text(), QStringLiteral("STANDARD_IA"));
  EXPECT_EQ(dialog->classes_table->item(1, 1)->text(), QStringLiteral("3"));
  dialog->close();
  settle();
}

} // namespace
} // namespace tamsel
