// list_objects of a folder with many objects, side by side with boto3's
// paginator on the same server: wall time, client CPU time and the peak memory
// the listing adds. Two servers: moto (the server the tests use; its own cost
// dominates the wall time) and a server answering with replies rendered in
// advance (so the clients' own costs show in the wall time).
//
//   bench_list_objects [--objects N] [--server moto|static|both] [--runs R]
#include "s3/client.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Uses TAMSEL_TEST_PYTHON when it is set and non-empty; otherwise uses venv/bin/python two
// directories above the running executable, which is resolved through /proc/self/exe.
fs::path python() {
  if (const char* p = std::getenv("TAMSEL_TEST_PYTHON"); p && *p)
    return p;
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "venv/bin/python";
}

fs::path peer_script() {
  // __FILE__ is the source path fixed at compile time, so the binary finds list_objects.py beside
  // this source file and needs that source tree to still exist when it runs.
  return fs::path(__FILE__).parent_path() / "list_objects.py";
}

// The peer in serve mode: runs until its standard input closes.
class PeerServer {
public:
  PeerServer(const std::string& kind, int objects) {
    int in[2], out[2];
    // With O_CLOEXEC set, only the copies that dup2 makes on descriptors 0 and 1 survive into the
    // exec'ed Python; the other pipe ends close in the child.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
      throw std::runtime_error("pipe failed");
    const std::string py = python().string(), script = peer_script().string(),
                      n = std::to_string(objects);
    _pid = fork();
    if (_pid < 0)
      throw std::runtime_error("fork failed");
    // The child exits with 127 if execl cannot start the interpreter.
    if (_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
      execl(py.c_str(), py.c_str(), script.c_str(), "serve", kind.c_str(), n.c_str(), nullptr);
      _exit(127);
    }
    // The parent closes the child's pipe ends so that a peer dying before it prints a line gives
    // end-of-file here rather than a read that waits forever.
    close(in[0]);
    close(out[1]);
    // Holding this write end open keeps the peer serving; closing it in the destructor tells the
    // peer to exit.
    _stdin = in[1];
    std::string line;
    char ch;
    // Reads one byte at a time so that nothing past the newline is consumed.
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
      line += ch;
    close(out[0]);
    if (line.rfind("http://", 0) != 0)
      throw std::runtime_error("the " + kind + " server did not start");
    _url = line;
  }
  // Polls up to 100 times with a 50 ms sleep, about 5 s in all, for the peer to exit on its own,
  // then kills it with SIGKILL and reaps it.
  ~PeerServer() {
    close(_stdin);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(_pid, &status, WNOHANG) == 0; ++i)
      usleep(50000);
    if (waitpid(_pid, &status, WNOHANG) == 0) {
      kill(_pid, SIGKILL);
      waitpid(_pid, &status, 0);
    }
  }
  const std::string& url() const { return _url; }

private:
  pid_t _pid = -1;
  int _stdin = -1;
  std::string _url;
};

// Adds user and system time for the whole process; the seconds and the microseconds are summed
// separately, so 0 s 900000 us plus 0 s 300000 us gives 1.2 s.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  std::size_t entries = 0;
  double wall = 0, cpu = 0;
  long peak_kib = 0;
  std::string first, last;
};

Figures list_with_tamsel(const std::string& url) {
  tamsel::S3Client client =
      tamsel::S3Client::from_credentials(url, "us-east-1", "testing", "testing");
  {
    // From this reset onward VmHWM is the peak since this point, so VmHWM after the listing minus
    // the RSS before it is what the listing added.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5"; // resets the peak resident size
  }
  const long rss_before = tamsel::test::status_kib("VmRSS");
  const double cpu_start = cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  std::vector<tamsel::ListingEntry> entries = client.list_objects("bench", "big/");
  Figures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  f.cpu = cpu_seconds() - cpu_start;
  // For example, a VmHWM of 250000 KiB against 150000 KiB before gives 100000 KiB added.
  f.peak_kib = tamsel::test::status_kib("VmHWM") - rss_before;
  f.entries = entries.size();
  if (!entries.empty()) {
    f.first = entries.front().key;
    f.last = entries.back().key;
  }
  return f;
}

Figures list_with_boto3(const std::string& url) {
  auto r = tamsel::test::run_process({python().string(), peer_script().string(), "list", url}, {},
                                     {{"AWS_EC2_METADATA_DISABLED", "true"}});
  if (r.exit_code != 0)
    throw std::runtime_error("boto3 listing failed: " + r.err);
  // All figures are what the peer process measured and printed as JSON; a missing or null field
  // makes the conversion to the field's type throw.
  json j = json::parse(r.out);
  Figures f;
  f.entries = j["entries"];
  f.wall = j["wall"];
  f.cpu = j["cpu"];
  f.peak_kib = j["peak_kib"];
  f.first = j["first"];
  f.last = j["last"];
  return f;
}

// Shows CPU per page and bytes per entry; 20000 KiB over 100000 entries gives 204.8 B, and zero
// entries prints 0 instead of dividing.
void print(const char* who, const Figures& f, int pages) {
  std::printf("  %-8s %8zu entries  wall %7.2f s  CPU %7.3f s  (%6.2f ms per page)  "
              "peak +%7.1f MiB  (%4.0f B per entry)\n",
              who, f.entries, f.wall, f.cpu, 1000.0 * f.cpu / pages, f.peak_kib / 1024.0,
              f.entries ? 1024.0 * static_cast<double>(f.peak_kib) / static_cast<double>(f.entries)
                        : 0.0);
}

} // namespace

int main(int argc, char** argv) {
  int objects = 100000, runs = 1;
  std::string servers = "both";
  // --help is looked for anywhere among the arguments before any option is parsed.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help") {
      std::printf("usage: %s [--objects N] [--server moto|static|both] [--runs R]\n"
                  "Lists a folder of N objects (default 100000) with S3Client::list_objects "
                  "and with boto3's paginator\non the same server and prints wall time, CPU "
                  "time and peak memory of both.\n",
                  argv[0]);
      return 0;
    }
  // Options are read as name/value pairs starting at argv[1]; an unknown name skips its value too,
  // a trailing name without a value is ignored, and std::stoi throws on a value that is not a
  // number.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--objects")
      objects = std::stoi(argv[i + 1]);
    else if (opt == "--server")
      servers = argv[i + 1];
    else if (opt == "--runs")
      runs = std::stoi(argv[i + 1]);
  }
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  // Rounds objects + 1 keys up to pages of 1000; 100000 objects gives (100001 + 999) / 1000 = 101.
  const int pages = (objects + 1 + 999) / 1000;
  bool complete = true;
  // The static server runs first; a --server value other than both, static or moto runs neither
  // and exits with 0.
  for (const std::string kind : {"static", "moto"}) {
    if (servers != "both" && servers != kind)
      continue;
    std::printf("%s server, %d objects in one folder (%d pages of 1000):\n", kind.c_str(), objects,
                pages);
    std::fflush(stdout);
    // One server per kind stays up for all runs and is stopped when this scope ends.
    PeerServer server(kind, objects);
    for (int run = 1; run <= runs; ++run) {
      Figures ours = list_with_tamsel(server.url());
      print("tamsel", ours, pages);
      std::fflush(stdout);
      Figures theirs = list_with_boto3(server.url());
      print("boto3", theirs, pages);
      std::printf("  CPU ratio boto3/tamsel %.1f, wall ratio %.2f\n", theirs.cpu / ours.cpu,
                  theirs.wall / ours.wall);
      std::fflush(stdout);
      // Every run is checked: tamsel must return exactly `objects` entries, and boto3 must match
      // it in count and in first and last key; any mismatch makes the exit status 1.
      if (ours.entries != static_cast<std::size_t>(objects) || ours.entries != theirs.entries ||
          ours.first != theirs.first || ours.last != theirs.last) {
        std::printf("  MISMATCH: the listings differ (%s .. %s vs %s .. %s)\n", ours.first.c_str(),
                    ours.last.c_str(), theirs.first.c_str(), theirs.last.c_str());
        complete = false;
      }
    }
  }
  return complete ? 0 : 1;
}
