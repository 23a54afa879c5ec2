// credential_process with throwaway scripts: the output format, Expiration,
// the shell, and failures.
#include "s3/wire/errors.h"
#include "s3/wire/providers.h"
#include "support/credential_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tamsel::wire {
namespace {

// Each test gets a temporary directory holding the script, its output file and the runs log, which
// counts how often the command ran.
class Process : public testing::Test {
protected:
  // A script that counts its runs and prints `output`; the command needs a
  // shell to run ("cd ... && ...").
  std::string command_printing(const std::string& output, int status = 0,
                               const std::string& err = "") {
    // The output goes into a file that the script cats, so any text passes through without shell
    // quoting.
    test::write_file(dir / "out.json", output);
    // Each run first appends one line to runs, then prints the output, writes err to standard
    // error and exits with status.
    test::write_file(dir / "run.sh", "echo run >> '" + (dir / "runs").string() + "'\n" + "cat '" +
                                         (dir / "out.json").string() + "'\n" + "echo '" + err +
                                         "' >&2\nexit " + std::to_string(status) + "\n");
    // The cd and && need a shell, so the provider must hand the command to one rather than run it
    // as a bare program.
    return "cd '" + dir.path().string() + "' && sh run.sh";
  }
  int runs() {
    std::error_code ec;
    // No runs file means the script never ran.
    if (!std::filesystem::exists(dir / "runs", ec))
      return 0;
    std::string text = test::read_file(dir / "runs");
    // Each run appends "run" plus a newline, so the newline count is the number of runs.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  // An empty expiration leaves the Expiration field out entirely; that is how these tests get
  // credentials with no expiry.
  static std::string document(const std::string& expiration) {
    return R"({"Version": 1, "AccessKeyId": "AKIDPROCESS", "SecretAccessKey": "process-secret",
               "SessionToken": "process-session")" +
           (expiration.empty() ? "" : R"(, "Expiration": ")" + expiration + "\"") + "}";
  }
  test::TempDir dir;
};

TEST_F(Process, ReadsTheDocumentAndKeepsItWithoutExpiration) {
  ProcessProvider provider("p", command_printing(document("")));
  Credentials c = provider.credentials();
  EXPECT_EQ(c.access_key_id, "AKIDPROCESS");
  EXPECT_EQ(c.secret_access_key, "process-secret");
  EXPECT_EQ(c.session_token, "process-session");
  EXPECT_FALSE(c.expiry);
  // The second call must be served from the kept credentials. runs stays at one because, without
  // Expiration, they never go stale.
  provider.credentials();
  EXPECT_EQ(runs(), 1);
}

TEST_F(Process, ExpirationDecidesWhenTheCommandRunsAgain) {
  ProcessProvider lasting(
      "p", command_printing(document(test::iso8601_from_now(std::chrono::hours(2)))));
  // Two hours ahead is outside the refresh margin, so the second call reuses the first result.
  lasting.credentials();
  lasting.credentials();
  EXPECT_EQ(runs(), 1);

  // Within the refresh margin: every use asks the command again.
  ProcessProvider expiring(
      "p", command_printing(document(test::iso8601_from_now(std::chrono::minutes(2)))));
  expiring.credentials();
  expiring.credentials();
  // Both providers log to the same runs file. The first ran once. The two-minute document counts
  // as due for refresh, so each of its two calls runs the command again, giving three.
  EXPECT_EQ(runs(), 1 + 2);
}

TEST_F(Process, FailuresAreCredentialRetrievalErrorsWithoutTheOutput) {
  // Each pair is a bad output and a word the error must contain. Version 2 is refused, and a
  // missing SecretAccessKey and an unparseable Expiration are each named.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // output, command's failure text expected in the message
      {"not json", "not a JSON object"},
      {R"({"Version": 2, "AccessKeyId": "AKIDPROCESS", "SecretAccessKey": "process-secret"})",
       "Version"},
      {R"({"Version": 1, "AccessKeyId": "AKIDPROCESS"})", "SecretAccessKey"},
      {R"({"Version": 1, "AccessKeyId": "AKIDPROCESS", "SecretAccessKey": "process-secret",
           "Expiration": "tomorrow"})",
       "Expiration"},
  };
  for (const auto& [output, expected] : cases) {
    try {
      ProcessProvider("p", command_printing(output)).credentials();
      ADD_FAILURE() << output;
    } catch (const CredentialError& e) {
      EXPECT_EQ(e.kind, CredentialError::Kind::CredentialRetrievalError);
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      // The secret from the output must never appear in the message.
      EXPECT_EQ(std::string(e.what()).find("process-secret"), std::string::npos) << e.what();
    }
  }

  // A command that fails says why on standard error; its output stays out.
  try {
    // The script prints valid credentials but exits with status 3, and the call still fails. The
    // message must quote the status and the standard-error line.
    ProcessProvider("p", command_printing(document(""), 3, "token expired, log in again"))
        .credentials();
    FAIL();
  } catch (const CredentialError& e) {
    std::string text = e.what();
    EXPECT_EQ(e.kind, CredentialError::Kind::CredentialRetrievalError);
    EXPECT_NE(text.find("status 3"), std::string::npos) << text;
    EXPECT_NE(text.find("token expired, log in again"), std::string::npos) << text;
    EXPECT_EQ(text.find("process-secret"), std::string::npos) << text;
  }
  // A helper that does not exist is reported as CredentialError too.
  EXPECT_THROW(ProcessProvider("p", "/nonexistent/credential-helper").credentials(),
               CredentialError);
}

} // namespace
} // namespace tamsel::wire
