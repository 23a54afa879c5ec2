#include "config/bookmarks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/secret_store.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BookmarksTest : public ::testing::Test {
protected:
  test::TempDir dir;
  ConfigStore store{dir.path(), make_memory_secret_store()};
};

// Each profile of each source keeps its own list in its order; what else the
// file holds, known or not, stays.
TEST_F(BookmarksTest, KeptPerProfileAndSourceBesideEverythingElse) {
  store.save_profile("dev", "http://127.0.0.1:9", "eu-west-1", "AK", "");
  {
    auto doc = store._load();
    doc["later_feature"] = {{"kept", true}};
    store._save(doc);
  }
  const std::vector<Bookmark> dev = {{"b/x/", "b", "x/"}, {"Root & more", "a", ""}};
  save_bookmarks(store, "keyring", "dev", dev);
  save_bookmarks(store, "aws", "dev", {{"other", "c", "y/z/"}});

  EXPECT_EQ(load_bookmarks(store, "keyring", "dev"), dev);
  EXPECT_EQ(load_bookmarks(store, "aws", "dev"), (std::vector<Bookmark>{{"other", "c", "y/z/"}}));
  EXPECT_TRUE(load_bookmarks(store, "keyring", "prod").empty());
  EXPECT_TRUE(load_bookmarks(store, "environment", "dev").empty());
  auto doc = store._load();
  EXPECT_EQ(doc["later_feature"]["kept"], true);
  EXPECT_EQ(doc["profiles"]["dev"]["region"], "eu-west-1");

  // An empty list takes the profile's entry, and then the source's, away.
  save_bookmarks(store, "aws", "dev", {});
  doc = store._load();
  EXPECT_FALSE(doc["bookmarks"].contains("aws"));
  EXPECT_TRUE(doc["bookmarks"].contains("keyring"));
  // Written whole: no temporary twin is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "config.json");
}

// A hand-edited or damaged section gives what can be read, and the next save
// replaces it.
TEST_F(BookmarksTest, DamagedEntriesAreLeftOut) {
  const struct {
    const char* section;
    std::vector<Bookmark> read;
  } cases[] = {
      {R"("bookmarks": 7)", {}},
      {R"("bookmarks": {"keyring": []})", {}},
      {R"("bookmarks": {"keyring": {"dev": {"name": "x"}}})", {}},
      {R"("bookmarks": {"keyring": {"dev": [1, "b", null, {"name": "no bucket"},
          {"name": 5, "bucket": "b", "prefix": "p"},
          {"name": "n", "bucket": "c", "prefix": ["p"]}]}})",
       {{"", "b", "p/"}, {"n", "c", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    std::ofstream(dir.path() / "config.json") << "{" << c.section << "}";
    EXPECT_EQ(load_bookmarks(store, "keyring", "dev"), c.read);
    save_bookmarks(store, "keyring", "dev", {{"n", "b", "q"}});
    EXPECT_EQ(load_bookmarks(store, "keyring", "dev"), (std::vector<Bookmark>{{"n", "b", "q/"}}));
  }
  EXPECT_NE(file_text(dir.path() / "config.json").find("\"prefix\": \"q/\""), std::string::npos);
}

} // namespace
} // namespace tamsel
