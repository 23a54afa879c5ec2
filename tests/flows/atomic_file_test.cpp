#include "flows/atomic_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

fs::perms mode_of(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

void expect_fails(const fs::path& path, std::string_view text) {
  EXPECT_THROW(atomic_text(path, text), fs::filesystem_error);
}

// Runs `body` in a child process (for process-wide limits and lost privileges)
// and returns its exit status: 0 when atomic_text failed as it should.
int in_child(const std::function<void()>& setup, const fs::path& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    setup();
    try {
      atomic_text(path, std::string(1 << 16, 'x'));
    } catch (const fs::filesystem_error&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

TEST(AtomicText, WritesPrivateFileWithoutLeftovers) {
  test::TempDir dir;
  const fs::path target = dir / "out.txt";
  write_file(target, "old contents that are longer\n");
  fs::permissions(target, fs::perms(0644));

  atomic_text(target, "zwölf\n");
  EXPECT_EQ(read_file(target), "zwölf\n");
  EXPECT_EQ(mode_of(target), fs::perms(0600));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.txt"});

  // A bare file name lands in the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  atomic_text("bare.txt", "b");
  fs::current_path(cwd);
  EXPECT_EQ(read_file(dir / "bare.txt"), "b");
}

TEST(AtomicText, ReplacesSymbolicLinkInsteadOfFollowingIt) {
  test::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  write_file(dir / "elsewhere" / "real.txt", "untouched");
  fs::create_symlink(dir / "elsewhere" / "real.txt", dir / "link.txt");

  atomic_text(dir / "link.txt", "new");
  EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(dir / "link.txt"), "new");
  EXPECT_EQ(read_file(dir / "elsewhere" / "real.txt"), "untouched");

  // A dangling link is replaced all the same.
  fs::create_symlink(dir / "missing" / "x", dir / "dangling.txt");
  atomic_text(dir / "dangling.txt", "d");
  EXPECT_EQ(read_file(dir / "dangling.txt"), "d");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(AtomicText, FailuresChangeNothing) {
  test::TempDir dir;
  write_file(dir / "keep.txt", "keep");

  // Missing directory, and a "directory" that is a file: creation fails.
  expect_fails(dir / "missing" / "out.txt", "x");
  expect_fails(dir / "keep.txt" / "out.txt", "x");

  // A directory at the target: the temporary file exists when the rename
  // fails and must be gone afterwards.
  fs::create_directory(dir / "target");
  write_file(dir / "target" / "inside", "i");
  expect_fails(dir / "target", "x");
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  EXPECT_EQ(read_file(dir / "target" / "inside"), "i");

  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"keep.txt", "target"}));
  EXPECT_EQ(read_file(dir / "keep.txt"), "keep");
}

TEST(AtomicText, UnwritableDirectoryFailsAtCreation) {
  test::TempDir dir;
  fs::create_directory(dir / "locked");
  write_file(dir / "locked" / "out.txt", "old");
  fs::permissions(dir / "locked", fs::perms(0555));
  fs::permissions(dir.path(), fs::perms(0755));

  // Permissions do not hold for root; the child gives up its privileges.
  EXPECT_EQ(in_child(
                [] {
                  if (::geteuid() != 0)
                    return;
                  const passwd* nobody = ::getpwnam("nobody");
                  if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                    ::_exit(3);
                },
                dir / "locked" / "out.txt"),
            0);
  EXPECT_EQ(read_file(dir / "locked" / "out.txt"), "old");
  EXPECT_EQ(entries(dir / "locked"), std::set<std::string>{"out.txt"});
}

TEST(AtomicText, FailedWriteRemovesTemporaryFile) {
  test::TempDir dir;
  write_file(dir / "out.txt", "old");

  // A file size limit makes the write itself fail after the temporary file
  // was created.
  EXPECT_EQ(in_child(
                [] {
                  ::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{1024, 1024};
                  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(3);
                },
                dir / "out.txt"),
            0);
  EXPECT_EQ(read_file(dir / "out.txt"), "old");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.txt"});
}

} // namespace
} // namespace tamsel
