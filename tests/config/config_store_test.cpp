/*
 * Tests the configuration store from outside. The areas covered are how its directory is chosen
 * from the environment, the exact JSON text it writes, how it recovers from missing or damaged
 * files, and how profiles, the active profile and source pair, bucket encryption preferences and
 * credentials behave, including when the secret backend fails. Most tests use a fixture that
 * builds a store over a fresh temporary directory with an in-memory secret store, and a log
 * capture lets them check warnings. Tests about write safety fork child processes, so that a file
 * size limit or two competing writers never touch the test runner itself.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "config/aws_config.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The exact text the store writes for a document with no profiles: the three base keys in a fixed
// order, two-space indent and no trailing newline. Several tests compare whole files against it.
const std::string EMPTY_DOCUMENT =
    "{\n  \"active_profile\": null,\n  \"profiles\": {},\n  \"bucket_encryption\": {}\n}";

// A secret store that fails where told to, and otherwise keeps entries in memory.
class FailingSecretStore : public SecretStore {
public:
  // Decides per operation ("read", "write", "remove") and account whether it fails.
  std::function<bool(const std::string& operation, const std::string& account)> fails =
      [](const std::string&, const std::string&) { return true; };

  // Each operation first asks `fails` and throws SecretStoreError when it answers true. Otherwise
  // it forwards to the in-memory store, so what a successful write stored stays readable
  // afterwards.
  std::string read(const std::string& service, const std::string& account) override {
    check("read", account);
    return _memory->read(service, account);
  }
  void write(const std::string& service, const std::string& account,
             const std::string& value) override {
    check("write", account);
    _memory->write(service, account, value);
  }
  void remove(const std::string& service, const std::string& account) override {
    check("remove", account);
    _memory->remove(service, account);
  }

private:
  // The default predicate fails every call, so a fresh instance rejects everything until a test
  // assigns its own predicate.
  void check(const std::string& operation, const std::string& account) {
    if (fails(operation, account))
      throw SecretStoreError("backend down");
  }
  // The real entries live here, which is why a secret written before a later failure is still
  // there for `get_secret` to read.
  std::shared_ptr<SecretStore> _memory = make_memory_secret_store();
};

// Each test gets its own temporary directory, and the store points at a "tamsel" subdirectory
// inside it that nothing has created yet.
class ConfigStoreTest : public testing::Test {
protected:
  test::TempDir dir;
  // Shared with the store, so tests can check what was stored by reading the backend directly.
  std::shared_ptr<SecretStore> secrets = make_memory_secret_store();
  ConfigStore store{dir.path() / "tamsel", secrets};
  test::LogCapture log;

  // Reads the whole file as text, to compare exact output or to show that a failed call left the
  // file unchanged.
  std::string file() { return read_file(store.path()); }
  // Creates or updates a profile with every field empty, secret included, which is enough to add a
  // name.
  void save(const std::string& name) { store.save_profile(name, "", "", "", ""); }
  // Accounts are named "profile:field", as in "dev:session_token". The tests below read an empty
  // result as nothing stored.
  std::string secret(const std::string& account) { return secrets->read(SERVICE_NAME, account); }
};

// ---- where the configuration lives -------------------------------------------------

struct DirCase {
  std::string name;
  // An empty string and an absent value are separate cases below, and they lead to different
  // directories.
  std::optional<std::string> tamsel_config_dir;
  std::optional<std::string> xdg_config_home;
  std::string expected;
  // Lets gtest print only the case name in failure messages instead of the raw struct.
  friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigDir : public testing::TestWithParam<DirCase> {};

TEST_P(ConfigDir, FollowsTheEnvironment) {
  // HOME is pinned so the final fallback path is known. The default-constructed store must settle
  // on the same directory as `config_dir()`.
  test::ScopedEnv env;
  env.set("HOME", "/home/user");
  env.set(ENV_CONFIG_DIR, GetParam().tamsel_config_dir);
  env.set("XDG_CONFIG_HOME", GetParam().xdg_config_home);
  EXPECT_EQ(config_dir(), fs::path(GetParam().expected));
  ConfigStore store;
  EXPECT_EQ(store.base_dir(), fs::path(GetParam().expected));
  EXPECT_EQ(store.path(), fs::path(GetParam().expected) / "config.json");
}

// A non-empty override is used exactly as given, even when relative, with no "tamsel" added. An
// empty override or an empty XDG_CONFIG_HOME counts as unset, so the chain falls to
// XDG_CONFIG_HOME/tamsel and then to HOME/.config/tamsel. The last argument names each
// instantiation after its case.
INSTANTIATE_TEST_SUITE_P(
    Linux, ConfigDir,
    testing::Values(DirCase{"override_as_given", "rel/dir", "/xdg", "rel/dir"},
                    DirCase{"empty_override_ignored", "", "/xdg", "/xdg/tamsel"},
                    DirCase{"xdg", std::nullopt, "/xdg", "/xdg/tamsel"},
                    DirCase{"empty_xdg", std::nullopt, "", "/home/user/.config/tamsel"},
                    DirCase{"no_xdg", std::nullopt, std::nullopt, "/home/user/.config/tamsel"}),
    [](const auto& info) { return info.param.name; });

// Listing profiles when the directory does not exist creates nothing. The first write creates both
// missing levels. Because "off" stores no bucket entry, that first file is exactly the empty
// document.
TEST_F(ConfigStoreTest, TouchesNoFileUntilSomethingIsWritten) {
  ConfigStore nested(dir.path() / "a" / "b");
  EXPECT_TRUE(nested.list_profiles().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  nested.set_bucket_encryption("bucket", {"off", ""});
  EXPECT_EQ(read_file(dir.path() / "a" / "b" / "config.json"), EMPTY_DOCUMENT);
}

// ---- the file format ------------------------------------------------------------------

TEST_F(ConfigStoreTest, FirstProfileOfAFreshDirectory) {
  // The first profile of a fresh store becomes active with source "keyring", and active_source is
  // appended after the three base keys. The secret goes to the secret store only.
  store.save_profile("dev", "http://127.0.0.1:9000", "eu-west-1", "AKID", "s3cr3t");
  EXPECT_EQ(file(), "{\n"
                    "  \"active_profile\": \"dev\",\n"
                    "  \"profiles\": {\n"
                    "    \"dev\": {\n"
                    "      \"endpoint_url\": \"http://127.0.0.1:9000\",\n"
                    "      \"region\": \"eu-west-1\",\n"
                    "      \"access_key_id\": \"AKID\"\n"
                    "    }\n"
                    "  },\n"
                    "  \"bucket_encryption\": {},\n"
                    "  \"active_source\": \"keyring\"\n"
                    "}");
  EXPECT_FALSE(fs::exists(dir.path() / "tamsel" / "config.json.tmp"));
  // The secret text must appear nowhere in the file.
  EXPECT_EQ(file().find("s3cr3t"), std::string::npos);
}

// Unknown keys and their order survive, replaced entries keep their place, new
// ones go last, everything outside ASCII is escaped (beyond U+FFFF as a pair).
TEST_F(ConfigStoreTest, RewritesAForeignDocumentInTheWritingFormat) {
  // The foreign file is on one line, holds raw UTF-8 and uses an unusual key order. After a save
  // it must be reformatted, but "zeta" stays first, 2.5 is written as 2.5, and active_profile
  // stays after bucket_encryption.
  write_file(store.path(), "{\"zeta\": {\"nested\": [1, 2.5, true, null, \"x\xC3\xA9\"], "
                           "\"empty\": {}, \"list\": []}, "
                           "\"profiles\": {\"b\": {\"region\": \"r\", \"extra\": 1}, "
                           "\"caf\xC3\xA9\": {}}, \"bucket_encryption\": {}, "
                           "\"active_profile\": null}");
  const std::string name = "\xF0\x9F\x98\x80 \xC3\xBC";
  // The foreign file's active_profile is null, so this save makes the new profile active.
  store.save_profile(name, "http://127.0.0.1:9000", "eu-west-1", "AKID", "");
  // Re-saving "b" replaces its object where it stands. The unknown "extra" key is gone, empty
  // fields are written as empty strings, and "b" stays first among the profiles.
  store.save_profile("b", "", "r2", "", "");
  EXPECT_EQ(file(), "{\n"
                    "  \"zeta\": {\n"
                    "    \"nested\": [\n"
                    "      1,\n"
                    "      2.5,\n"
                    "      true,\n"
                    "      null,\n"
                    "      \"x\\u00e9\"\n"
                    "    ],\n"
                    "    \"empty\": {},\n"
                    "    \"list\": []\n"
                    "  },\n"
                    "  \"profiles\": {\n"
                    "    \"b\": {\n"
                    "      \"endpoint_url\": \"\",\n"
                    "      \"region\": \"r2\",\n"
                    "      \"access_key_id\": \"\"\n"
                    "    },\n"
                    "    \"caf\\u00e9\": {},\n"
                    "    \"\\ud83d\\ude00 \\u00fc\": {\n"
                    "      \"endpoint_url\": \"http://127.0.0.1:9000\",\n"
                    "      \"region\": \"eu-west-1\",\n"
                    "      \"access_key_id\": \"AKID\"\n"
                    "    }\n"
                    "  },\n"
                    "  \"bucket_encryption\": {},\n"
                    "  \"active_profile\": \"\\ud83d\\ude00 \\u00fc\",\n"
                    "  \"active_source\": \"keyring\"\n"
                    "}");
  // Reading back turns the escapes into the same UTF-8 name.
  EXPECT_EQ(store.get_active(), name);
  ASSERT_TRUE(store.get_profile(name));
  EXPECT_EQ(store.get_profile(name)->region, "eu-west-1");
}

TEST_F(ConfigStoreTest, SaveReplacesTheFileInOneStep) {
  save("a");
  const std::string before = file();
  // A reader that opened the old file keeps seeing it whole: the new content
  // arrives under the name by a rename, never by rewriting the old file.
  fs::create_hard_link(store.path(), dir.path() / "reader");
  save("b");
  EXPECT_EQ(read_file(dir.path() / "reader"), before);
  EXPECT_NE(file(), before);
}

// Names of a directory's direct entries. Tests use this to prove that no temporary or partial file
// is left beside config.json.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

// Runs `body` in a child process; its exit status (128 + signal when killed).
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS is only meaningful after a normal exit. A killed child reports 128 plus the signal
  // number, so a crash can never read as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
// The parent gets the pid back at once and does not wait. The child leaves through `_exit`, which
// skips the destructors and exit handlers it inherited from the test runner. A body that throws
// leaves the exit code at 3.
pid_t in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 3;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

TEST_F(ConfigStoreTest, FailedWriteLeavesThePreviousFile) {
  save("a");
  const std::string before = file();
  // A file size limit makes the write fail after the temporary file exists.
  const int status = wait_for(in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The document with one profile is longer than 16 bytes, so writing it must fail partway
    // through. With SIGXFSZ ignored, the oversized write returns an error instead of killing the
    // child.
    rlimit limit{16, 16};
    // Exit codes: 2 means the limit could not be set, 1 means the save wrongly succeeded, and 0
    // means it failed with filesystem_error. Any other exception ends in `in_child`'s 3.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return 2;
    try {
      save("b");
    } catch (const fs::filesystem_error&) {
      return 0;
    }
    return 1;
  }));
  EXPECT_EQ(status, 0);
  // The parent, free of the limit, must still find the earlier document and no leftover temporary
  // file.
  EXPECT_EQ(file(), before);
  EXPECT_EQ(entries(store.base_dir()), std::set<std::string>{"config.json"});
}

// Two programs saving at the same moment: every reader meets one of the two
// documents whole, and so does the next start.
TEST_F(ConfigStoreTest, TwoProgramsSavingAtOnceNeverMixTheirFiles) {
  // About 600 profiles of over a hundred bytes each give tens of kilobytes, so one save cannot
  // finish in a single small write and a half-written file would show.
  auto document = [](const std::string& name) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["active_profile"] = name + "0";
    doc["profiles"] = nlohmann::ordered_json::object();
    // Large enough that a save takes several writes.
    for (int i = 0; i < 600; ++i)
      doc["profiles"][name + std::to_string(i)] = {{"endpoint_url", "https://" + name + ".example"},
                                                   {"region", "eu-west-1"},
                                                   {"access_key_id", std::string(40, name[0])}};
    doc["bucket_encryption"] = nlohmann::ordered_json::object();
    return doc;
  };
  const auto a = document("a");
  const auto b = document("b");
  // The only two acceptable file contents. Any complete read that matches neither counts as torn.
  const std::set<std::string> texts{dump_config(a), dump_config(b)};
  // Created beforehand, so neither child has to create the directory while the other is writing.
  fs::create_directories(store.base_dir());

  std::vector<pid_t> writers;
  // After the fork the child runs its body at once, so capturing the loop's `doc` by reference
  // still points at the right document.
  for (const auto* doc : {&a, &b}) {
    writers.push_back(in_child([&] {
      // Every save must succeed; a failed one does not end the race.
      ConfigStore own(store.base_dir(), make_memory_secret_store());
      int failed = 0;
      for (int i = 0; i < 150; ++i) {
        try {
          own._save(*doc);
        } catch (const std::exception&) {
          ++failed;
        }
      }
      // Any failed save fails the child, because a writer that silently gave up would make the
      // race easier to pass.
      return failed == 0 ? 0 : 1;
    }));
  }
  int reads = 0;
  int torn = 0;
  // True while some writer is still running. With WNOHANG and WNOWAIT, `waitid` checks for an exit
  // without reaping the child, so `wait_for` can still collect its status afterwards.
  auto writing = [&] {
    for (pid_t pid : writers) {
      // Zeroed first, so a child with nothing to report leaves si_pid at 0 and is counted as still
      // writing.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0)
        return true;
    }
    return false;
  };
  while (writing()) {
    std::string problem;
    // Reads that fail are skipped. Only complete reads are checked against the two documents.
    if (auto text = read_text_file(store.path(), problem)) {
      ++reads;
      torn += texts.count(*text) == 0;
    }
  }
  for (pid_t pid : writers)
    EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(texts.count(file()), 1u);
  // The surviving document's active profile is "a0" or "b0", two characters either way.
  EXPECT_EQ(store.get_active().value_or("").size(), 2u);
  EXPECT_EQ(store.list_profiles().size(), 600u);
  EXPECT_EQ(entries(store.base_dir()), std::set<std::string>{"config.json"});
}

// ---- reading what is there ----------------------------------------------------------

struct LoadCase {
  std::string name;
  // Absent means no file is written before loading.
  std::optional<std::string> content; // absent: no file
  bool warns;
  // The loaded document is what the store then holds, printed in the writing format; the test
  // expects the next save to write exactly this.
  std::string loaded; // the document as the store sees it, in the writing format
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

// Combines the store fixture with a parameter, so each case gets its own directory and log
// capture.
class ConfigLoad : public ConfigStoreTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(ConfigLoad, FallsBackToTheEmptyDocument) {
  if (GetParam().content)
    write_file(store.path(), *GetParam().content);
  // `dump_config` prints in the writing format, so this compares what was parsed and not the raw
  // bytes.
  EXPECT_EQ(dump_config(store._load()), GetParam().loaded);
  const auto lines = log.lines();
  if (GetParam().warns) {
    ASSERT_EQ(lines.size(), 1u);
    // `rfind(prefix, 0) == 0` checks that the line starts with the prefix. The rest of the line
    // carries the reason, which varies.
    EXPECT_EQ(lines[0].rfind("WARNING tamsel.config: config unreadable, starting empty: ", 0), 0u)
        << lines[0];
  } else {
    // The streamed `lines[0]` is only evaluated when the expectation fails, which means the vector
    // is not empty.
    EXPECT_TRUE(lines.empty()) << lines[0];
  }
  // The next save replaces whatever was there.
  store.set_bucket_encryption("b", {"off", ""});
  // Setting "off" for an unknown bucket adds no entry, so the save writes exactly the loaded
  // document over whatever was there.
  EXPECT_EQ(file(), GetParam().loaded);
}

// Unparsable JSON, invalid UTF-8 and a leading byte order mark all warn. Valid JSON that is not an
// object, such as a list or a string, is replaced without a warning. An object missing keys keeps
// its own keys first, and the missing ones are appended in the known order.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigLoad,
    testing::Values(LoadCase{"missing", std::nullopt, false, EMPTY_DOCUMENT},
                    LoadCase{"empty_file", "", true, EMPTY_DOCUMENT},
                    LoadCase{"not_json", "{\"profiles\": {", true, EMPTY_DOCUMENT},
                    LoadCase{"not_utf8", "{\"active_profile\": \"dev\xFF\"}", true, EMPTY_DOCUMENT},
                    LoadCase{"byte_order_mark", "\xEF\xBB\xBF{}", true, EMPTY_DOCUMENT},
                    LoadCase{"list", "[{\"profiles\": {}}]", false, EMPTY_DOCUMENT},
                    LoadCase{"string", "\"config\"", false, EMPTY_DOCUMENT},
                    LoadCase{"missing_keys_follow_known_order",
                             "{\"active_source\": \"aws\", \"bucket_encryption\": {}}", false,
                             "{\n  \"active_source\": \"aws\",\n  \"bucket_encryption\": {},\n"
                             "  \"active_profile\": null,\n  \"profiles\": {}\n}"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfigStoreTest, UnreadableFileWarnsAndReadsAsEmpty) {
  // A directory at the file's path cannot be read as a file. Two calls follow, and two warning
  // lines are expected; the first names the path and then the reason.
  fs::create_directories(store.path()); // a directory where the file should be
  EXPECT_TRUE(store.list_profiles().empty());
  EXPECT_EQ(store.get_active_source(), "keyring");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].rfind("WARNING tamsel.config: config unreadable, starting empty: " +
                                     store.path().string() + ": ",
                                 0),
            0u)
      << log.lines()[0];
}

// ---- profiles and the active pair --------------------------------------------------------

TEST_F(ConfigStoreTest, ListsProfilesByCodePointWithTheirFlags) {
  // Code-point order puts "Z" before "a", and puts both non-ASCII names after every ASCII name.
  for (const char* name : {"b", "\xF0\x9F\x98\x80", "a", "\xC3\xA9", "Z"})
    save(name);
  // The sixth argument is the session token, so "a" gets both secret flags.
  store.save_profile("a", "http://127.0.0.1:1", "r", "AKID", "secret", "token");
  store.save_profile("b", "", "", "", "secret");
  std::vector<std::string> names;
  for (const Profile& p : store.list_profiles())
    names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Z", "a", "b", "\xC3\xA9", "\xF0\x9F\x98\x80"}));

  const auto a = store.get_profile("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->endpoint_url, "http://127.0.0.1:1");
  EXPECT_EQ(a->region, "r");
  EXPECT_EQ(a->access_key_id, "AKID");
  // Both flags come from the secret store, since neither value is written to the file.
  EXPECT_TRUE(a->has_secret && a->has_session_token);
  const auto b = store.get_profile("b");
  EXPECT_TRUE(b->has_secret);
  EXPECT_FALSE(b->has_session_token);
  EXPECT_FALSE(store.get_profile("nope"));
}

// A save with an empty token removes the token stored earlier, while the secret key is simply
// replaced.
TEST_F(ConfigStoreTest, EmptySecretsRemoveStoredOnes) {
  store.save_profile("dev", "", "", "AKID", "secret", "token");
  EXPECT_EQ(secret("dev:session_token"), "token");
  store.save_profile("dev", "", "", "AKID", "secret2");
  EXPECT_EQ(secret("dev:secret_access_key"), "secret2");
  EXPECT_EQ(secret("dev:session_token"), "");
  EXPECT_FALSE(store.has_secret("dev", "session_token"));
}

// Only the very first save sets the active pair. Later saves, even edits of the active profile,
// leave it alone.
TEST_F(ConfigStoreTest, OnlyTheFirstProfileSavedBecomesActive) {
  save("b");
  save("c");
  save("a");
  store.save_profile("b", "http://127.0.0.1:1", "", "", ""); // editing keeps the pair
  EXPECT_EQ(store.get_active(), "b");
  EXPECT_EQ(store.get_active_source(), "keyring");
}

// The new active profile is the first one left in file order, "c" before "a", not in alphabetical
// order. Deleting a profile also removes its stored secret.
TEST_F(ConfigStoreTest, DeletingTheActiveProfileFallsToTheFirstInFileOrder) {
  save("b");
  save("c");
  save("a");
  store.store_secret("b", "secret_access_key", "x");
  store.delete_profile("b");
  EXPECT_EQ(store.get_active(), "c");
  EXPECT_EQ(secret("b:secret_access_key"), "");
  store.delete_profile("a"); // not active: nothing moves
  EXPECT_EQ(store.get_active(), "c");
  store.delete_profile("c");
  // Once no profile is left, the active name becomes null but the source stays "keyring".
  EXPECT_EQ(store.get_active(), std::nullopt);
  EXPECT_EQ(store.get_active_source(), "keyring");
  EXPECT_NE(file().find("\"active_profile\": null"), std::string::npos);
}

class ConfigStoreAwsTest : public ConfigStoreTest {
protected:
  // Points the AWS file variables at files in the temporary directory. The config file has a
  // default profile, "profile dev" and an sso-session section; the credentials file holds "ci".
  void SetUp() override {
    env.set("AWS_CONFIG_FILE", (dir.path() / "aws-config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir.path() / "aws-credentials").string());
    write_file(dir.path() / "aws-config", "[default]\nregion = eu-west-1\n"
                                          "[profile dev]\nregion = us-east-2\n"
                                          "[sso-session corp]\nsso_region = us-east-1\n");
    write_file(dir.path() / "aws-credentials", "[ci]\naws_access_key_id = AKID\n"
                                               "aws_secret_access_key = secret\n");
  }
  test::ScopedEnv env;
};

// Names from both AWS files are merged and sorted. The sso-session section is not a profile.
// Regions come from the config file only, no keys or secret flags are reported, and nothing
// creates the store's own file.
TEST_F(ConfigStoreAwsTest, ExternalProfilesListNamesAndRegionsOnly) {
  std::vector<std::pair<std::string, std::string>> seen;
  for (const Profile& p : store.external_profiles()) {
    seen.emplace_back(p.name, p.region);
    EXPECT_EQ(p.access_key_id, "");
    EXPECT_FALSE(p.has_secret);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"ci", ""}, {"default", "eu-west-1"}, {"dev", "us-east-2"}}));
  EXPECT_FALSE(fs::exists(store.path()));
}

TEST_F(ConfigStoreAwsTest, ParseErrorsOfTheAwsFilesReachTheCaller) {
  // A line without "=" is a parse error, and it must reach callers of both the listing and
  // `set_active`.
  write_file(dir.path() / "aws-config", "[profile dev]\nregion\n");
  EXPECT_THROW(store.external_profiles(), aws::ProfileFileError);
  EXPECT_THROW(store.set_active("dev", "aws"), aws::ProfileFileError);
}

struct ActiveCase {
  std::string name;
  std::string source;
  // Absent means the pair is accepted. Otherwise this is the exact LookupError message.
  std::optional<std::string> error; // absent: accepted
  friend void PrintTo(const ActiveCase& c, std::ostream* os) { *os << c.source << ": " << c.name; }
};

class SetActive : public ConfigStoreAwsTest, public testing::WithParamInterface<ActiveCase> {};

// A rejected pair must leave the file byte for byte as it was.
TEST_P(SetActive, ValidatesTheNameForItsSource) {
  save("local");
  save("other");
  const std::string before = file();
  const ActiveCase& c = GetParam();
  if (c.error) {
    try {
      store.set_active(c.name, c.source);
      FAIL() << "accepted";
    } catch (const LookupError& e) {
      EXPECT_EQ(std::string(e.what()), *c.error);
    }
    EXPECT_EQ(file(), before);
    return;
  }
  store.set_active(c.name, c.source);
  EXPECT_EQ(store.get_active(), c.name);
  EXPECT_EQ(store.get_active_source(), c.source);
}

// "keyring" needs a local profile. "aws" accepts names from either AWS file but not local names or
// sso-session sections. "environment" accepts only its one fixed label. Unknown sources are
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Sources, SetActive,
    testing::Values(ActiveCase{"other", "keyring", std::nullopt},
                    ActiveCase{"dev", "aws", std::nullopt}, ActiveCase{"ci", "aws", std::nullopt},
                    ActiveCase{"Environment / default chain", "environment", std::nullopt},
                    ActiveCase{"missing", "keyring", "unknown profile source: keyring: missing"},
                    ActiveCase{"local", "aws", "unknown profile source: aws: local"},
                    ActiveCase{"corp", "aws", "unknown profile source: aws: corp"},
                    ActiveCase{"default chain", "environment",
                               "unknown profile source: environment: default chain"},
                    ActiveCase{"local", "vault", "unknown profile source: vault: local"}),
    [](const auto& info) {
      // Built from source and index, because some names hold spaces and slashes that gtest does
      // not allow in test names.
      std::string name = info.param.source + "_" + std::to_string(info.index);
      return name;
    });

// The active pair names the AWS profile "dev", so deleting the local "dev" does not touch it.
TEST_F(ConfigStoreAwsTest, DeletingALocalProfileNamedLikeTheAwsActiveOneKeepsThePair) {
  save("dev");
  store.set_active("dev", "aws");
  store.delete_profile("dev");
  EXPECT_EQ(store.get_active(), "dev");
  EXPECT_EQ(store.get_active_source(), "aws");
  EXPECT_FALSE(store.get_profile("dev"));
}

// ---- bucket encryption -------------------------------------------------------------------

TEST_F(ConfigStoreTest, BucketEncryptionPreferences) {
  // An unknown bucket reads as "off" with an empty key.
  EXPECT_EQ(store.get_bucket_encryption("b1"), (BucketEncryption{"off", ""}));
  store.set_bucket_encryption("b1", {"SSE-KMS", "arn:aws:kms:eu-west-1:1:key/k"});
  // SSE-S3 stores the key as given, even though its arguments never use it.
  store.set_bucket_encryption("b2", {"SSE-S3", "kept-as-given"});
  EXPECT_EQ(store.get_bucket_encryption("b1"),
            (BucketEncryption{"SSE-KMS", "arn:aws:kms:eu-west-1:1:key/k"}));
  EXPECT_EQ(store.get_bucket_encryption("b2"), (BucketEncryption{"SSE-S3", "kept-as-given"}));

  const std::string before = file();
  // Setting "off" for a bucket with no entry rewrites identical content.
  store.set_bucket_encryption("b3", {"off", ""}); // no entry: the same content again
  EXPECT_EQ(file(), before);
  // Setting "off" drops the entry and its key, whatever key is passed.
  store.set_bucket_encryption("b1", {"off", "ignored"});
  EXPECT_EQ(store.get_bucket_encryption("b1"), (BucketEncryption{"off", ""}));
  EXPECT_EQ(file().find("\"b1\""), std::string::npos);

  // SSE-KMS needs a key ARN, method names must match exactly ("AES256" is rejected), and an empty
  // method is rejected too. Each attempt throws ValueError and leaves b2 as it was.
  for (const auto& [enc, error] : std::vector<std::pair<BucketEncryption, std::string>>{
           {{"SSE-KMS", ""}, "SSE-KMS requires a key ARN"},
           {{"AES256", ""}, "invalid encryption method: AES256"},
           {{"", ""}, "invalid encryption method: "}}) {
    try {
      store.set_bucket_encryption("b2", enc);
      ADD_FAILURE() << "accepted " << enc.method;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
  EXPECT_EQ(store.get_bucket_encryption("b2").method, "SSE-S3");

  // An entry without a method reads as "off" but still returns its stored key.
  write_file(store.path(), "{\"bucket_encryption\": {\"b\": {\"key_arn\": \"k\"}}}");
  EXPECT_EQ(store.get_bucket_encryption("b"), (BucketEncryption{"off", "k"}));
}

TEST(BucketEncryptionArgs, FollowTheMethod) {
  using Args = std::vector<ExtraArg>;
  // The key only reaches the arguments under SSE-KMS. A lowercase method is not recognised here
  // and yields no arguments rather than an error.
  EXPECT_EQ((BucketEncryption{"off", "k"}).extra_args(), Args{});
  EXPECT_EQ((BucketEncryption{"SSE-S3", "k"}).extra_args(),
            (Args{{"ServerSideEncryption", "AES256"}}));
  EXPECT_EQ((BucketEncryption{"SSE-KMS", "arn:k"}).extra_args(),
            (Args{{"ServerSideEncryption", "aws:kms"}, {"SSEKMSKeyId", "arn:k"}}));
  EXPECT_EQ((BucketEncryption{"sse-s3", ""}).extra_args(), Args{});
}

// ---- credentials -------------------------------------------------------------------------

TEST_F(ConfigStoreTest, CredentialsForEachSource) {
  store.save_profile("full", "http://127.0.0.1:9000", "eu-west-1", "AKID", "secret", "token");
  store.save_profile("endpoint-only", "http://127.0.0.1:9000", "eu-west-1", "", "");
  save("bare");

  const SessionSettings full = store.credentials("full");
  // A keyring profile resolves to explicit keys, so no SDK profile name is set.
  EXPECT_EQ(full.profile_name, std::nullopt);
  EXPECT_EQ(full.access_key_id, "AKID");
  EXPECT_EQ(full.secret_access_key, "secret");
  EXPECT_EQ(full.session_token, "token");
  EXPECT_EQ(full.region, "eu-west-1");
  EXPECT_EQ(full.endpoint_url, "http://127.0.0.1:9000");

  // A profile with empty keys and an empty secret resolves to unset key fields instead of empty
  // strings, while its region and endpoint remain.
  const SessionSettings endpoint_only = store.credentials("endpoint-only", "keyring");
  EXPECT_FALSE(endpoint_only.access_key_id || endpoint_only.secret_access_key ||
               endpoint_only.session_token || endpoint_only.profile_name);
  EXPECT_EQ(endpoint_only.region, "eu-west-1");
  EXPECT_EQ(endpoint_only.endpoint_url, "http://127.0.0.1:9000");

  // With every field empty, nothing is set at all.
  const SessionSettings bare = store.credentials("bare");
  EXPECT_FALSE(bare.access_key_id || bare.secret_access_key || bare.session_token || bare.region ||
               bare.endpoint_url || bare.profile_name);

  // Profiles of the AWS files are left to the SDK's own resolution.
  const SessionSettings aws = store.credentials("full", "aws");
  EXPECT_EQ(aws.profile_name, "full");
  EXPECT_FALSE(aws.access_key_id || aws.secret_access_key || aws.region || aws.endpoint_url);

  // The environment source sets nothing, whatever name is given.
  const SessionSettings environment = store.credentials("anything", "environment");
  EXPECT_FALSE(environment.profile_name || environment.access_key_id || environment.region);

  // An unknown keyring name and an unknown source both raise LookupError, each with its own
  // message.
  try {
    store.credentials("missing");
    ADD_FAILURE() << "resolved";
  } catch (const LookupError& e) {
    EXPECT_STREQ(e.what(), "unknown profile: missing");
  }
  try {
    store.credentials("full", "vault");
    ADD_FAILURE() << "resolved";
  } catch (const LookupError& e) {
    EXPECT_STREQ(e.what(), "unknown profile source: vault");
  }
}

// ---- a failing secret store ----------------------------------------------------------------

class ConfigStoreFailingSecrets : public ConfigStoreTest {
protected:
  std::shared_ptr<FailingSecretStore> failing = std::make_shared<FailingSecretStore>();
  // Works on the same directory as `store` but through the failing backend, so both see the same
  // file.
  ConfigStore broken{dir.path() / "tamsel", failing};
};

TEST_F(ConfigStoreFailingSecrets, SavingStopsBeforeTheFile) {
  save("existing");
  const std::string before = file();
  // The default predicate fails every call, so this save throws before anything reaches the file.
  EXPECT_THROW(broken.save_profile("dev", "", "", "AKID", "secret"), SecretStoreError);
  EXPECT_EQ(file(), before);

  // The token fails after the key was stored: the key stays, the file does not change.
  failing->fails = [](const std::string& op, const std::string& account) {
    // Only writes and removals of the token account fail; reads and the key's write go through.
    return op != "read" && account == "dev:session_token";
  };
  EXPECT_THROW(broken.save_profile("dev", "", "", "AKID", "secret", "token"), SecretStoreError);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(broken.get_secret("dev", "secret_access_key"), "secret");
}

TEST_F(ConfigStoreFailingSecrets, ListingGoesOnWithoutFlags) {
  save("a");
  save("b");
  // Listing tolerates the failures: both flags read false, and each failed query logs a warning.
  const auto profiles = broken.list_profiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_FALSE(profiles[0].has_secret || profiles[0].has_session_token);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u); // two queries per profile
  for (const std::string& line : lines) {
    EXPECT_EQ(line, "WARNING tamsel.config: cannot query keyring: OS keyring unavailable: "
                    "backend down. " +
                        std::string(KEYRING_HINT));
  }
  // `has_secret` answers false instead of throwing.
  EXPECT_FALSE(broken.has_secret("a", "secret_access_key"));
}

TEST_F(ConfigStoreFailingSecrets, DeletingRemovesTheProfileAndLeavesTheSecrets) {
  // Saved through the working store; the failing store then does the deletion.
  store.save_profile("dev", "", "", "", "secret", "token");
  // The profile is removed from the file and the active name is cleared even though both secret
  // removals fail. Each failure is logged in turn.
  broken.delete_profile("dev");
  EXPECT_FALSE(store.get_profile("dev"));
  EXPECT_EQ(store.get_active(), std::nullopt);
  const std::string error = "OS keyring unavailable: backend down. " + std::string(KEYRING_HINT);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARNING tamsel.config: could not remove secret_access_key of dev "
                             "from keyring: " +
                                 error,
                             "WARNING tamsel.config: could not remove session_token of dev from "
                             "keyring: " +
                                 error}));
}

TEST_F(ConfigStoreFailingSecrets, ResolvingNeverGoesOnWithoutTheSecret) {
  save("dev");
  // Resolving a keyring profile must read its secret, so the backend error reaches the caller.
  EXPECT_THROW(broken.credentials("dev"), SecretStoreError);
  EXPECT_THROW(broken.get_secret("dev", "secret_access_key"), SecretStoreError);
  EXPECT_EQ(broken.credentials("dev", "aws").profile_name, "dev"); // no secret needed
}

// A store made without a backend uses the default one of the moment it asks, so
// the backend the program installs later is the one it reaches.
TEST_F(ConfigStoreTest, WithoutABackendUsesTheDefaultOfTheMoment) {
  ConfigStore plain(dir.path() / "plain");
  // The default at the start of the test, put back at the end so later tests see it unchanged.
  const auto unavailable = default_secret_store();
  EXPECT_THROW(plain.get_secret("dev", "secret_access_key"), SecretStoreError);
  // Installed after `plain` was built; the next call must reach it.
  set_default_secret_store(secrets);
  plain.store_secret("dev", "secret_access_key", "x");
  EXPECT_EQ(secret("dev:secret_access_key"), "x");
  set_default_secret_store(unavailable);
}

} // namespace
} // namespace tamsel
