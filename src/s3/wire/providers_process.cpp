// credential_process: runs the profile's command and reads the credentials it
// prints.
#include "common/log.h"
#include "s3/wire/clock.h"
#include "s3/wire/providers.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

// The spawned shell inherits this process's whole environment through the POSIX environ global.
extern char** environ;

namespace tamsel::wire {

namespace {

using CK = CredentialError::Kind;

// The document is a few hundred bytes; more than this is not one.
constexpr std::size_t MAX_STDOUT = 64 * 1024;
// Enough of the command's complaint to tell the user what went wrong.
constexpr std::size_t MAX_STDERR_SHOWN = 2000;

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// Owns one descriptor and closes it when destroyed, so a throw partway through run_shell closes
// every pipe end made so far. reset lets the parent close its write ends early.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
};

struct Output {
  int status = -1; // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
  // Set when stdout passes MAX_STDOUT. The excess is discarded, but reading goes on so the child
  // never blocks on a full pipe.
  bool out_overflow = false;
};

// /bin/sh -c COMMAND with both outputs read through pipes until they close.
Output run_shell(const std::string& command) {
  Fd out_r, out_w, err_r, err_w;
  int p[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions still give the child
  // descriptors 1 and 2, because dup2 clears close-on-exec on the copy.
  if (pipe2(p, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  out_r.fd = p[0];
  out_w.fd = p[1];
  if (pipe2(p, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  err_r.fd = p[0];
  err_w.fd = p[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin comes from /dev/null, so a command that prompts reads end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), "cannot start /bin/sh");
  // The parent must close its write ends. Otherwise the read ends never report end of file and the
  // loop below never finishes.
  out_w.reset();
  err_w.reset();

  Output result;
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  int open_fds = 2;
  char buffer[8192];
  // Both pipes are drained together, so a command that fills stderr while stdout is being read
  // cannot stall. The loop ends once both streams reach end of file or an error.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      // End of file, or a read error other than EINTR, retires this stream. A negative fd makes
      // poll ignore its slot.
      if (n <= 0) {
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string& target = i == 0 ? result.out : result.err;
      std::size_t limit = i == 0 ? MAX_STDOUT : MAX_STDERR_SHOWN;
      // Only what fits under the limit is kept. With 65530 bytes held and 100 read, 65536 - 65530
      // = 6 are kept.
      std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                               limit > target.size() ? limit - target.size() : 0);
      target.append(buffer, keep);
      if (i == 0 && keep < static_cast<std::size_t>(n))
        result.out_overflow = true;
    }
  }
  int status = 0;
  // waitpid is retried on EINTR so the child is reaped before the status is read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal yields -1, which fetch reports as not exiting normally.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  return s;
}

} // namespace

ProcessProvider::ProcessProvider(std::string profile, std::string command)
    : _profile(std::move(profile)), _command(std::move(command)) {}

Credentials ProcessProvider::fetch() {
  const std::string where =
      "Error when retrieving credentials from credential_process of profile \"" + _profile + "\"";
  auto fail = [&](const std::string& why) {
    return CredentialError(CK::CredentialRetrievalError, where + ": " + why);
  };

  logger()->debug("Running credential_process of profile \"{}\"", _profile);
  Output run;
  try {
    // Only failures to make pipes or start the shell arrive as system_error, and they are reworded
    // with the profile prefix.
    run = run_shell(_command);
  } catch (const std::system_error& e) {
    throw fail(e.what());
  }
  // The exit status is checked before any output. The message carries the trimmed stderr, which is
  // at most MAX_STDERR_SHOWN bytes.
  if (run.status != 0) {
    std::string err = trimmed(run.err);
    std::string why = run.status < 0
                          ? "the command did not exit normally"
                          : "the command exited with status " + std::to_string(run.status);
    throw fail(err.empty() ? why : why + ": " + err);
  }
  // Overflowing output is rejected rather than parsed truncated.
  if (run.out_overflow)
    throw fail("the command printed more than " + std::to_string(MAX_STDOUT / 1024) + " KiB");

  // The output holds the secret: no part of it goes into a message.
  auto doc = nlohmann::json::parse(run.out, nullptr, false);
  // With exceptions off, invalid JSON parses to a discarded value, which fails is_object like any
  // non-object.
  if (!doc.is_object())
    throw fail("the command's output is not a JSON object");
  auto version = doc.find("Version");
  // Version must be the integer 1. Both 1.0 and "1" are rejected.
  if (version == doc.end() || !version->is_number_integer() || version->get<int>() != 1)
    throw fail("unsupported Version of the output (supported: 1)");
  auto text = [&](const char* key, bool required) -> std::string {
    auto it = doc.find(key);
    // An empty string counts as absent, so an optional key set to "" behaves as if it were
    // missing.
    if (it == doc.end() || !it->is_string() || it->get<std::string>().empty()) {
      if (required)
        throw fail(std::string("missing required key in the output: ") + key);
      return {};
    }
    return it->get<std::string>();
  };
  Credentials c;
  c.access_key_id = text("AccessKeyId", true);
  c.secret_access_key = text("SecretAccessKey", true);
  c.session_token = text("SessionToken", false);
  // Without an Expiration, expiry stays unset.
  if (std::string expiration = text("Expiration", false); !expiration.empty()) {
    c.expiry = parse_iso8601(expiration);
    if (!c.expiry)
      throw fail("the Expiration of the output is not an ISO 8601 time: " + expiration);
  }
  return c;
}

} // namespace tamsel::wire
