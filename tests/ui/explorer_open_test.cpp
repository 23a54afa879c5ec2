// Open and Open with… in real widgets against the moto server: the object
// downloaded into a private folder of the cache and handed to the desktop (a
// URL handler stands in for it), a save written back with everything the
// object had, the refusal when the object changed meanwhile and the new key
// offered instead, a stand-in application that edits the file, hostile
// names, and the cache emptied.
#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>

#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "support/test_support.h"
#include "ui/explorer.h"
#include "ui/open_with_dialog.h"
#include "ui/opened_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tamsel {
namespace {

using nlohmann::json;
using test::texts;

// Stands in for the desktop: records the files it is asked to open.
class Desktop : public QObject {
  Q_OBJECT
public:
  Desktop() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~Desktop() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QStringList opened;
public Q_SLOTS:
  void open(const QUrl& url) { opened << url.toLocalFile(); }
};

// The object as boto3 sees it.
const char* SERVER_VIEW = R"(
h = s3.head_object(Bucket=args["b"], Key=args["k"], ChecksumMode="ENABLED")
tags = s3.get_object_tagging(Bucket=args["b"], Key=args["k"])["TagSet"]
body = s3.get_object(Bucket=args["b"], Key=args["k"])["Body"].read().decode()
out = {n: h.get(n) for n in ["ContentType", "CacheControl", "Metadata", "StorageClass",
        "ServerSideEncryption", "SSEKMSKeyId"]}
out["Checksum"] = "SHA256" if h.get("ChecksumSHA256") else None
out["Tags"] = [[t["Key"], t["Value"]] for t in tags]
out["Body"] = body)";

void save(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

class OpenTest : public test::ExplorerFixture {
protected:
  void SetUp() override {
    bucket = std::make_unique<test::TestBucket>("open");
    make([] { return std::make_shared<S3Client>(test::moto_client()); });
  }
  // Stores `key` with headers, metadata, tags, SSE-KMS and a SHA256 checksum.
  void put(const std::string& key, const std::string& body) {
    test::boto(R"(
k = kms.create_key(Description="open")["KeyMetadata"]["Arn"]
s3.put_object(Bucket=args["b"], Key=args["k"], Body=args["body"].encode(), ChecksumAlgorithm="SHA256",
              ContentType="text/plain", CacheControl="no-cache", Metadata={"owner": "ann"},
              Tagging="env=test", ServerSideEncryption="aws:kms", SSEKMSKeyId=k)
)",
               {{"b", bucket->name()}, {"k", key}, {"body", body}});
  }
  json server(const std::string& key) {
    return test::boto(SERVER_VIEW, {{"b", bucket->name()}, {"k", key}});
  }
  // Opens `key` (in its folder) with Open or Open with….
  void open(const QString& key, bool choose = false) {
    const qsizetype slash = key.lastIndexOf(u'/');
    open_folder(bucket->name(), slash < 0 ? QString() : key.left(slash + 1));
    select({key});
    explorer
        ->findChild<QAction*>(choose ? QStringLiteral("open_with_action")
                                     : QStringLiteral("open_action"))
        ->trigger();
    settle();
  }
  OpenedFiles& cache() { return *explorer->findChild<OpenedFiles*>(); }
  // Waits for the question about the save, then for the write-back.
  void wait_for_question(std::size_t count) {
    ASSERT_TRUE(test::wait_for([&] { return ui.asked.size() >= count; }));
    settle();
  }
  std::unique_ptr<test::TestBucket> bucket;
};

TEST_F(OpenTest, ASaveIsWrittenBackWithEverythingTheObjectHad) {
  const std::string key = "docs/-n \xc3\xbcml\xc3\xa4ut.txt";
  put(key, "first");
  const json before = server(key);
  Desktop desktop;
  open(QString::fromStdString(key));

  ASSERT_EQ(desktop.opened.size(), 1);
  const QString file = desktop.opened.front();
  const QFileInfo info(file);
  EXPECT_EQ(info.fileName(), QString::fromUtf8("-n \xc3\xbcml\xc3\xa4ut.txt"));
  EXPECT_TRUE(file.startsWith(cache().root() + u'/')) << file.toStdString();
  EXPECT_EQ(test::read_file(file.toStdString()), "first");
  struct stat folder {};
  ASSERT_EQ(::stat(QFile::encodeName(info.absolutePath()).constData(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  ui.answers = {QMessageBox::Yes};
  save(file, "second, longer");
  wait_for_question(1);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Upload back?"));
  EXPECT_TRUE(ui.asked[0].text.contains(QString::fromStdString(key)))
      << ui.asked[0].text.toStdString();
  json expected = before;
  expected["Body"] = "second, longer";
  EXPECT_EQ(server(key), expected);

  // A second save goes over the object just written (its new ETag), here by
  // an editor that writes a new file and renames it over the old one.
  ui.answers = {QMessageBox::Yes};
  save(file + QStringLiteral(".swp"), "third");
  ASSERT_EQ(::rename(QFile::encodeName(file + QStringLiteral(".swp")).constData(),
                     QFile::encodeName(file).constData()),
            0);
  wait_for_question(2);
  expected["Body"] = "third";
  EXPECT_EQ(server(key), expected);
  EXPECT_EQ(ui.asked.size(), 2u) << ui.asked.back().text.toStdString();
}

TEST_F(OpenTest, AnObjectChangedMeanwhileIsNotOverwritten) {
  put("a.txt", "first");
  Desktop desktop;
  open(QStringLiteral("a.txt"));
  ASSERT_EQ(desktop.opened.size(), 1);
  bucket->put("a.txt", "someone else's");

  // Upload back, then the offer of a new key, taken; the first name chosen
  // is taken as well, so the offer comes again.
  bucket->put("a (copy).txt", "taken");
  ui.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
  ui.text_answers = {QStringLiteral("a (copy).txt"), QStringLiteral("b.txt")};
  save(desktop.opened.front(), "mine, edited");
  wait_for_question(3);
  settle();

  ASSERT_EQ(ui.asked.size(), 3u);
  EXPECT_EQ(ui.asked[1].title, QStringLiteral("Save under a new key?"));
  EXPECT_EQ(ui.asked[1].text,
            QStringLiteral("\"a.txt\" was changed on the server since it was opened, so it was "
                           "not overwritten.\n\nSave your file under a new key instead?"));
  EXPECT_TRUE(ui.asked[2].text.startsWith(QStringLiteral("\"a (copy).txt\" exists already.")))
      << ui.asked[2].text.toStdString();
  ASSERT_EQ(ui.texts_asked.size(), 2u);
  EXPECT_EQ(ui.texts_asked[0].value, QStringLiteral("a (edited).txt"));
  EXPECT_EQ(server("a.txt")["Body"], "someone else's");
  EXPECT_EQ(server("a (copy).txt")["Body"], "taken");
  json b = server("b.txt");
  EXPECT_EQ(b["Body"], "mine, edited");
  EXPECT_EQ(b["Metadata"], json({{"owner", "ann"}}));
  EXPECT_EQ(b["Tags"], json::array({json::array({"env", "test"})}));

  // Removed meanwhile: refused too, nothing written.
  bucket->remove("b.txt");
  ui.answers = {QMessageBox::Yes, QMessageBox::No};
  save(desktop.opened.front(), "mine, edited again");
  wait_for_question(5);
  EXPECT_EQ(ui.asked[4].text,
            QStringLiteral("\"b.txt\" was removed on the server since it was opened, so it was "
                           "not overwritten.\n\nSave your file under a new key instead?"));
  EXPECT_EQ(bucket->sha256("b.txt"), "");
}

// A stand-in application registered for text files changes the file as an
// editor would; the file name a hostile key makes stays one argument.
TEST_F(OpenTest, OpenWithRunsTheChosenApplication) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", (home / "data").string());
  env.set("XDG_DATA_DIRS", (home / "system").string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  std::filesystem::create_directories(home / "data" / "applications");
  // The system's MIME database stays in reach, its applications do not.
  std::filesystem::create_directories(home / "system");
  std::filesystem::create_directory_symlink("/usr/share/mime", home / "system" / "mime");
  const auto script = home / "stand-in";
  test::write_file(script, "#!/bin/sh\nprintf ' by app' >> \"$1\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  test::write_file(home / "data" / "applications" / "stand-in.desktop",
                   "[Desktop Entry]\nType=Application\nName=Stand-in editor\nExec=\"" +
                       script.string() + "\" %f\nMimeType=text/plain;\n");

  const std::string key = "x/$(touch pwned); `touch pwned2` .txt";
  put(key, "text");
  std::vector<QString> listed;
  ui.handlers.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<OpenWithDialog&>(d);
    for (int i = 0; i < dialog.app_list->count(); ++i)
      listed.push_back(dialog.app_list->item(i)->text());
    EXPECT_EQ(dialog.app_list->accessibleName(), QStringLiteral("Applications"));
    dialog.app_list->setCurrentRow(0);
    dialog.open_btn->click();
  });
  ui.answers = {QMessageBox::Yes};
  open(QString::fromStdString(key), true);
  EXPECT_EQ(listed, std::vector<QString>{QStringLiteral("Stand-in editor")});
  wait_for_question(1);
  EXPECT_EQ(server(key)["Body"], "text by app");
  const QString folder = cache().root();
  for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    EXPECT_FALSE(QFileInfo::exists(folder + u'/' + name + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(folder + u'/' + name + QStringLiteral("/pwned2")));
  }
}

TEST(OpenedFiles, FileNamesForHostileKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "c.txt"},
      {"a/..", "object"},
      {"a/.", "object"},
      {"a/", "object"},
      {"../../etc/passwd", "passwd"},
      {"-rf", "-rf"},
      {"a\nb\tc\x7f", "a_b_c_"},
      {"\xe2\x82\xac uro.txt", "\xe2\x82\xac uro.txt"},
  };
  for (const auto& [key, name] : cases)
    EXPECT_EQ(cache_file_name(QString::fromUtf8(key)), QString::fromUtf8(name)) << key;
  // Cut to 255 bytes between characters.
  const QString long_name = cache_file_name(QString(200, QChar(0x20AC)));
  EXPECT_LE(long_name.toUtf8().size(), 255);
  EXPECT_EQ(long_name, QString(85, QChar(0x20AC)));
}

// The folders go when the program ends, those a crashed run left at the next
// start; another running instance keeps its own.
TEST(OpenedFiles, TheCacheIsEmptied) {
  test::TempDir dir;
  const QString root = QString::fromStdString((dir / "open").string());
  QDir().mkpath(root + QStringLiteral("/999999999-aB3dEf")); // no such process
  QDir().mkpath(root + QStringLiteral("/1-aB3dEf"));         // init runs
  QString folder;
  {
    OpenedFiles cache(root);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/999999999-aB3dEf")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/1-aB3dEf")));
    QString problem;
    folder = cache.new_folder(&problem);
    ASSERT_FALSE(folder.isEmpty()) << problem.toStdString();
    test::write_file((folder + QStringLiteral("/f.txt")).toStdString(), "x");
  }
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/1-aB3dEf")));
}

} // namespace
} // namespace tamsel

#include "explorer_open_test.moc"
