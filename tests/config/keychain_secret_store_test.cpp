/*
 * Checks the OS-keyring secret store against the test keyring that ctest runs, comparing what it
 * reads with what the secret-tool command finds under the same attributes. A parameterised test
 * runs one write, replace and remove cycle from four kinds of calling thread. Another checks that
 * ConfigStore keeps a profile's secret and session token in the keyring and not in its file. The
 * last test re-runs this binary without a reachable session bus, so every store call must raise
 * SecretStoreError.
 */
#include "config/keychain_secret_store.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "config/config_store.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// What other Secret Service clients see under the service and account names.
test::ProcessResult lookup(const std::string& account) {
  // Queries with the attributes server and user; the tests below expect a nonzero exit code once
  // the entry is gone.
  return test::run_process({"secret-tool", "lookup", "server", SERVICE_NAME, "user", account});
}

class KeychainSecretStore : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // Every test of the fixture, the parameterised ones included, fails here unless
    // test::use_test_keyring succeeds.
    ASSERT_TRUE(test::use_test_keyring()) << "the keyring fixture of ctest is not running";
  }
};

// The store is used from the interface thread (before and inside its event
// loop), from workers, and from threads Qt did not start.
struct CallingThread {
  // The name is both the test-name suffix given by the generator on the instantiation and part of
  // the keyring account, so each variant writes its own entry.
  std::string name;
  // run must call the body once and return only after it finished, so the expectations inside are
  // done before the test ends.
  std::function<void(const std::function<void()>&)> run;
  friend void PrintTo(const CallingThread& c, std::ostream* os) { *os << c.name; }
};

class KeychainFromThread : public KeychainSecretStore,
                           public testing::WithParamInterface<CallingThread> {};

TEST_P(KeychainFromThread, WritesReadsReplacesAndRemoves) {
  GetParam().run([] {
    auto store = make_keychain_secret_store();
    const std::string account = "roundtrip-" + GetParam().name + ":secret_access_key";
    // Removing first keeps a leftover entry from breaking the empty read below.
    store->remove(SERVICE_NAME, account); // whatever an earlier run left
    EXPECT_EQ(store->read(SERVICE_NAME, account), "");

    store->write(SERVICE_NAME, account, "first");
    EXPECT_EQ(store->read(SERVICE_NAME, account), "first");
    const std::string replaced = "s\xC3\xA9"
                                 "cret \xE2\x9C\x93 \xF0\x9F\x98\x80";
    store->write(SERVICE_NAME, account, replaced);
    EXPECT_EQ(store->read(SERVICE_NAME, account), replaced);
    // secret-tool prints exactly the bytes written, so the value sits under the service and
    // account attributes that other clients query.
    EXPECT_EQ(lookup(account).out, replaced);

    store->remove(SERVICE_NAME, account);
    EXPECT_EQ(store->read(SERVICE_NAME, account), "");
    // Removing an entry that is already gone is not an error.
    EXPECT_NO_THROW(store->remove(SERVICE_NAME, account));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Threads, KeychainFromThread,
    testing::Values(CallingThread{"interface", [](const auto& body) { body(); }},
                    CallingThread{"event_loop",
                                  [](const auto& body) {
                                    // A zero-delay timer fires only once exec has started, so the
                                    // body runs inside the running event loop; quit then lets exec
                                    // return. Capturing body by reference holds because exec
                                    // blocks until then.
                                    QTimer::singleShot(0, [&] {
                                      body();
                                      QCoreApplication::quit();
                                    });
                                    QCoreApplication::exec();
                                  }},
                    CallingThread{"worker",
                                  [](const auto& body) {
                                    std::unique_ptr<QThread> worker(QThread::create(body));
                                    worker->start();
                                    worker->wait();
                                  }},
                    CallingThread{"plain", [](const auto& body) { std::thread(body).join(); }}),
    [](const testing::TestParamInfo<CallingThread>& info) { return info.param.name; });

TEST_F(KeychainSecretStore, ConfigStoreKeepsSecretsOnlyInTheKeyring) {
  test::TempDir dir;
  ConfigStore store(dir.path(), make_keychain_secret_store());
  const std::string name = "dev \xC3\xBC";
  const std::string secret = "wJalrXUtnFEMI-K7MDENG-secret";
  // Accounts are the profile name plus ":secret_access_key" or ":session_token", as the lookups
  // below show.
  store.save_profile(name, "http://127.0.0.1:9", "eu-west-1", "AKIDEXAMPLE", secret, "token-1");

  EXPECT_EQ(lookup(name + ":secret_access_key").out, secret);
  EXPECT_EQ(lookup(name + ":session_token").out, "token-1");
  EXPECT_EQ(test::read_file(store.path()).find(secret), std::string::npos);
  const auto profile = store.get_profile(name);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->has_secret);
  EXPECT_TRUE(profile->has_session_token);
  EXPECT_EQ(store.credentials(name).secret_access_key, secret);

  // Saving again with an empty session token removes that keyring entry, so its lookup fails.
  store.save_profile(name, "", "", "AKIDEXAMPLE", secret, "");
  EXPECT_NE(lookup(name + ":session_token").exit_code, 0);

  store.delete_profile(name);
  EXPECT_NE(lookup(name + ":secret_access_key").exit_code, 0);
  EXPECT_TRUE(store.list_profiles().empty());
}

// Without a Secret Service on the session bus. The D-Bus connection of a
// process is set up once, so this runs in a child process of its own.
TEST(KeychainUnavailable, EveryOperationRaisesSecretStoreError) {
  // Parent side: the child is this same binary, limited to this suite and marked by the
  // environment variable, with a session bus address naming a socket that does not exist in an
  // empty temporary folder.
  if (!std::getenv("TAMSEL_TEST_KEYCHAIN_CHILD")) {
    test::TempDir dir;
    const auto child =
        test::run_process({"/proc/self/exe", "--gtest_filter=KeychainUnavailable.*"}, {},
                          {{"TAMSEL_TEST_KEYCHAIN_CHILD", "1"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // The child must have run and passed exactly this one test, not merely exited 0 with nothing
    // selected.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
    return;
  }

  auto secrets = make_keychain_secret_store();
  const std::string secret = "wJalrXUtnFEMI-never-shown";
  const std::function<void()> operations[] = {
      [&] { secrets->read(SERVICE_NAME, "p:secret_access_key"); },
      [&] { secrets->write(SERVICE_NAME, "p:secret_access_key", secret); },
      [&] { secrets->remove(SERVICE_NAME, "p:secret_access_key"); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const SecretStoreError& e) {
      const std::string text = e.what();
      EXPECT_FALSE(e.detail.empty());
      // The message is the prefix, the detail, ". " and KEYRING_HINT, and must never contain the
      // value handed to write.
      EXPECT_EQ(text, "OS keyring unavailable: " + e.detail + ". " + KEYRING_HINT);
      EXPECT_EQ(text.find(secret), std::string::npos);
    }
  }

  // The store still lists its profiles, without the flags, and refuses to save.
  test::TempDir dir;
  ConfigStore store(dir.path(), secrets);
  const std::string document = "{\"profiles\": {\"p\": {\"access_key_id\": \"AKID\"}}}";
  test::write_file(store.path(), document);
  const auto profiles = store.list_profiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_FALSE(profiles[0].has_secret);
  EXPECT_FALSE(profiles[0].has_session_token);
  EXPECT_THROW(store.save_profile("p", "", "", "AKID", secret), SecretStoreError);
  EXPECT_EQ(test::read_file(store.path()), document);
}

} // namespace
} // namespace tamsel

int main(int argc, char** argv) {
  // gtest removes its own flags from argc and argv first, so QCoreApplication sees only what
  // remains; the event_loop variant needs this application object.
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
