// Uploads and downloads started from the Explorer's window, beside the same
// transfers through the storage client alone, against one fast local S3
// server: one large file and many small files each way. From the window a
// command runs as a user starts it (the button, the pickers answered through
// ui/dialogs, the upload's existence check, the download's target checks, the
// transfer row); its time runs from the click until the row is finished. The
// stall probe (a 5 ms timer on the interface thread) keeps the longest time
// the thread was kept from its event loop meanwhile.
//
//   bench_ui_transfers --versitygw PATH | --endpoint URL   (keys: AWS_ACCESS_KEY_ID/SECRET)
//                      [--big-mib 1024] [--small-count 1000] [--small-kib 64]
//                      [--rounds 3] [--workdir /tmp]
//
// Everything the run writes (local files, the server's data, the bucket) is
// removed at the end.
#include "app/app.h"
#include "s3/client.h"
#include "support/bucket_support.h"
#include "support/explorer_access.h"
#include "ui/background.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/explorer_items.h"
#include "ui/stall_probe.h"
#include "ui/transfer_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Declared here so the Gateway can copy the whole process environment into the spawned server's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tamsel;

// Binds a loopback socket with port zero, so the kernel assigns a free ephemeral port, then reads
// the chosen number back with getsockname. The socket is closed before returning, so the caller
// gets only the number.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

bool port_open(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// VersityGW's POSIX gateway on a free loopback port, stopped when it goes.
class Gateway {
public:
  // The child gets the parent's environment plus the root key pair, and serves the POSIX directory
  // `data` on the chosen port.
  Gateway(const std::string& program, const fs::path& data, const std::string& key,
          const std::string& secret) {
    const int port = free_port();
    url = "http://127.0.0.1:" + std::to_string(port);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
    env.push_back("ROOT_ACCESS_KEY=" + key);
    env.push_back("ROOT_SECRET_KEY=" + secret);
    std::vector<std::string> args = {program, "-p",    "127.0.0.1:" + std::to_string(port),
                                     "-q",    "posix", data.string()};
    // The char pointers point into the strings of `v`, so `args` and `env` must stay alive until
    // posix_spawn has returned. The list ends with a null pointer, as posix_spawn requires.
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v)
        p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argv = pointers(args);
    auto envp = pointers(env);
    if (::posix_spawn(&_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start " + program);
    // Polls the port every 100 ms for at most 100 tries, about 10 s. It returns after that whether
    // or not the port answered.
    for (int i = 0; i < 100 && !port_open(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Sends SIGTERM and then waits for the child to exit, so no zombie process is left behind.
  ~Gateway() {
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }
  std::string url;

private:
  pid_t _pid = -1;
};

// Writes the file in 1 MiB chunks, and each chunk gets its own seed: the seed plus the chunk's
// index. With seed 11, the third chunk is seeded 13. A 2.5 MiB file is written as chunks of 1, 1
// and 0.5 MiB.
void write_random(const fs::path& path, std::int64_t bytes, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  const std::int64_t chunk = 1 << 20;
  for (std::int64_t done = 0; done < bytes; done += chunk) {
    const std::string data =
        test::random_bytes(static_cast<std::size_t>(std::min(chunk, bytes - done)),
                           seed + static_cast<std::uint32_t>(done / chunk));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
}

// Compares the two files block by block. A short final read shows up as a smaller gcount, so files
// of different lengths fail on that comparison. The loop stops once either stream reaches its end,
// and the result is true only if both ended together.
bool same_file(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
      return false;
  }
  return !x && !y;
}

// Looks at the top level only. Each entry of `a` must match the file with the same name in `b`,
// and the equal entry counts make sure `b` holds no extra files.
bool same_tree(const fs::path& a, const fs::path& b) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(a)) {
    ++n;
    if (!same_file(e.path(), b / e.path().filename()))
      return false;
  }
  return n == static_cast<std::size_t>(std::distance(fs::directory_iterator(b), {}));
}

// Runs the event loop until `done` holds. It is checked when the busy state
// changes and every `poll_ms`: the loop sleeps meanwhile, so the waiting
// itself costs the transfer no processor time worth mentioning.
template <typename Pred> void wait_until(ExplorerWidget& explorer, Pred done, int poll_ms) {
  QEventLoop loop;
  auto check = [&] {
    if (done())
      loop.quit();
  };
  QObject::connect(&explorer, &ExplorerWidget::busy_changed, &loop,
                   [&] { QTimer::singleShot(0, &loop, check); });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, check);
  poll.start(poll_ms);
  if (!done())
    loop.exec();
}

// A value of -1 means the figure was not measured. Runs of the client alone leave both fields at
// -1, and main skips their stall on that basis.
struct Measure {
  double wall_s = 0;
  long long stall_ms = -1;  // window runs only
  long long snapshots = -1; // window runs: snapshots that reached the interface thread
};

// For an even count it averages the two middle values, so {1, 2, 3, 4} gives 2.5. The vector must
// not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class Bench {
public:
  // Member order matters here: `_factory` is declared before `_widget`, which is built from it,
  // and `_widget` before the ExplorerAccess that wraps it. The picker responder answers every file
  // dialog with the current `_names`. Any critical dialog becomes an exception, and every other
  // dialog gets Ok. Each progress signal from the background counts as one snapshot.
  Bench(ClientFactory factory, std::string bucket)
      : _factory(std::move(factory)), _bucket(std::move(bucket)), _widget(_factory, nullptr),
        _explorer(_widget) {
    _widget.resize(1100, 700);
    _widget.show();
    _probe.start();
    dialogs::set_file_responder([this](const dialogs::FileRequest&) { return _names; });
    dialogs::set_responder([](const dialogs::Request& r) {
      if (r.kind == dialogs::Kind::Critical)
        throw std::runtime_error("error dialog: " + r.text.toStdString());
      return QMessageBox::Ok;
    });
    QObject::connect(&_explorer.background, &Background::_transfer_progress, &_widget,
                     [this](const TransferProgress&) { ++_snapshots; });
    _explorer._on_bucket_selected(QString::fromStdString(_bucket));
    settle();
  }

  // From the window: select, click, answer the picker; until the row is done.
  Measure window(const std::string& what, const std::string& prefix, const fs::path& local) {
    // The case name decides the direction: names starting with "upload" upload, all others
    // download.
    const bool upload = what.starts_with("upload");
    _explorer._navigate(QString::fromStdString(prefix));
    settle();
    if (upload) {
      _names.clear();
      // A directory upload answers the picker with every file in it, sorted by path, so the
      // transfer order matches the client-alone run.
      if (fs::is_directory(local)) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(local))
          files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
          _names << QString::fromStdString(f.string());
      } else {
        _names << QString::fromStdString(local.string());
      }
    } else {
      // A download selects everything listed under the prefix, and the picker is answered with the
      // local target path.
      _explorer.tree->selectAll();
      _names = {QString::fromStdString(local.string())};
    }
    QPushButton* button = upload ? _explorer.upload_btn : _explorer.download_btn;
    // A disabled button would make click() do nothing, so the run fails early and reports how many
    // objects were selected.
    if (!button->isEnabled())
      throw std::runtime_error(what + ": the button is off (" +
                               std::to_string(_explorer._selected_objects().size()) + " selected)");
    // The panel keeps five finished rows: the new one is the row that was not
    // there before (those are all alive until now, so it cannot share an address).
    const QList<TransferRow*> before = _explorer.transfers->rows();
    TransferRow* row = nullptr;
    QElapsedTimer timer;
    // The probe, the snapshot count and the timer are all reset just before the click, so only
    // this transfer is measured.
    _probe.reset();
    _snapshots = 0;
    timer.start();
    button->click();
    // The row is taken as the last one not in `before`. The wait ends only when that row exists,
    // is done, and the widget is no longer busy.
    wait_until(
        _widget,
        [&] {
          for (TransferRow* r : _explorer.transfers->rows())
            if (!before.contains(r))
              row = r;
          return !_widget._busy() && row && row->done;
        },
        100);
    Measure m{static_cast<double>(timer.nsecsElapsed()) / 1e9, _probe.longest_gap().count(),
              _snapshots};
    // A row that finished with any status other than "Done" fails the run.
    const QString status = row->status_label->text();
    if (status != QStringLiteral("Done"))
      throw std::runtime_error(what + " from the window: " + status.toStdString());
    settle(); // the listing after an upload, not timed
    return m;
  }

  // The storage client alone, on this thread, as the window's worker calls it.
  Measure alone(const std::string& what, const std::string& prefix, const fs::path& local) {
    std::shared_ptr<S3Client> c = _factory();
    const auto start = std::chrono::steady_clock::now();
    if (what == "upload-big") {
      c->upload_file(local, _bucket, prefix + local.filename().string());
    } else if (what == "upload-small") {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(local))
        files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files)
        c->upload_file(f, _bucket, prefix + f.filename().string());
    } else if (what == "download-big") {
      // Expects "big.bin" under the prefix. Main uploads it under the same prefix earlier in the
      // same mode and round.
      c->download_file(_bucket, prefix + "big.bin", local);
    } else {
      fs::create_directories(local);
      // Each local name is the object key with the prefix stripped, so "alone0/small/f00003.bin"
      // lands as "f00003.bin".
      for (const ListingEntry& e : c->list_objects(_bucket, prefix))
        c->download_file(_bucket, e.key, local / e.key.substr(prefix.size()));
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }

  // Deletes every key under the prefix in one call to the client.
  void remove_prefix(const std::string& prefix) {
    std::shared_ptr<S3Client> c = _factory();
    c->delete_objects(_bucket, c->list_keys(_bucket, prefix));
  }

private:
  // Waits until the widget is not busy and no worker is left, polling every 20 ms.
  void settle() {
    wait_until(
        _widget, [&] { return !_widget._busy() && _explorer._workers.isEmpty(); }, 20);
  }

  ClientFactory _factory;
  std::string _bucket;
  ExplorerWidget _widget;
  test::ExplorerAccess _explorer;
  StallProbe _probe;
  QStringList _names;
  long long _snapshots = 0;
};

std::string option(const std::map<std::string, std::string>& opts, const std::string& name,
                   const std::string& fallback) {
  auto it = opts.find(name);
  return it == opts.end() ? fallback : it->second;
}

} // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value. A help flag, a word that does not start with "--", or an option
    // in last position prints the usage; help exits with 0 and the other cases with 2.
    if (a == "--help" || a == "-h" || !a.starts_with("--") || i + 1 >= argc) {
      std::puts("usage: bench_ui_transfers --versitygw PATH | --endpoint URL [--big-mib 1024]\n"
                "                          [--small-count 1000] [--small-kib 64] [--rounds 3]\n"
                "                          [--workdir /tmp]\n\n"
                "Upload and download of one large file and of many small files, started from\n"
                "the Explorer's window and through the storage client alone, against one\n"
                "local S3 server: wall time of each (medians) and the longest stall of the\n"
                "interface thread during the window's transfers.");
      return a == "--help" || a == "-h" ? 0 : 2;
    }
    // Options are stored without their leading dashes, and a repeated option keeps its last value.
    opts[a.substr(2)] = argv[++i];
  }
  // The sizes are shifted into bytes later, so the default of 1024 MiB gives a 1 GiB file.
  const std::int64_t big_mib = std::stoll(option(opts, "big-mib", "1024"));
  const int small_count = std::stoi(option(opts, "small-count", "1000"));
  const std::int64_t small_kib = std::stoll(option(opts, "small-kib", "64"));
  const int rounds = std::stoi(option(opts, "rounds", "3"));
  // Keeps the AWS SDK from querying instance metadata on a machine that is not an EC2 instance.
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // mkdtemp replaces the XXXXXX in place, so `tmpl` ends up holding the path of the new directory.
  std::string tmpl = (fs::path(option(opts, "workdir", "/tmp")) / "tamsel-uibench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("cannot create a work directory");
  const fs::path work = tmpl;
  int status = 0;
  // Everything, the Gateway included, is destroyed when this block ends, so the server has stopped
  // before its data directory is removed below, also after a failure.
  try {
    TamselApplication app(argc, argv);
    std::string key;
    std::string secret;
    std::unique_ptr<Gateway> server;
    std::string endpoint;
    // With a local gateway, the key pair is generated at random for this run and handed to the
    // server as its root credentials.
    if (opts.count("versitygw")) {
      std::mt19937_64 rng{std::random_device{}()};
      key = "bench" + std::to_string(rng() % 100000);
      secret = std::to_string(rng()) + std::to_string(rng());
      fs::create_directories(work / "server");
      server = std::make_unique<Gateway>(opts["versitygw"], work / "server", key, secret);
      endpoint = server->url;
    } else {
      endpoint = option(opts, "endpoint", "");
      key = std::getenv("AWS_ACCESS_KEY_ID") ? std::getenv("AWS_ACCESS_KEY_ID") : "";
      secret = std::getenv("AWS_SECRET_ACCESS_KEY") ? std::getenv("AWS_SECRET_ACCESS_KEY") : "";
    }
    // Captures the settings by value; every call builds a new client for the same endpoint.
    ClientFactory factory = [endpoint, key, secret] {
      return std::make_shared<S3Client>(
          S3Client::from_credentials(endpoint, "us-east-1", key, secret));
    };
    // The process ID in the bucket name keeps two runs at the same time from sharing a bucket.
    const std::string bucket = "uibench-" + std::to_string(::getpid());
    factory()->create_bucket(bucket);

    const fs::path big = work / "big.bin";
    write_random(big, big_mib << 20, 11);
    const fs::path small = work / "small";
    fs::create_directories(small);
    // The zero-padded names ("f00042.bin") sort in index order, so the sorted upload order is the
    // creation order.
    for (int i = 0; i < small_count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05d.bin", i);
      write_random(small / name, small_kib << 10, static_cast<std::uint32_t>(100000 + i));
    }

    Bench bench(factory, bucket);
    const std::vector<std::string> cases = {"upload-big", "download-big", "upload-small",
                                            "download-small"};
    std::map<std::string, std::vector<double>> wall_window, wall_alone, stalls;
    const double load_before = [] {
      double l[1] = {0};
      ::getloadavg(l, 1);
      return l[0];
    }();
    // Even rounds run the window first and odd rounds the client alone first, so neither mode
    // always goes first.
    for (int r = 0; r < rounds; ++r) {
      const std::vector<std::string> order = r % 2 ? std::vector<std::string>{"alone", "window"}
                                                   : std::vector<std::string>{"window", "alone"};
      for (const std::string& what : cases) {
        for (const std::string& mode : order) {
          const bool is_big = what.ends_with("big");
          // Uploads and downloads of the same size, mode and round share a prefix, such as
          // "window1/" or "window1/small/", so each download finds what its upload put there. The
          // cases list keeps each upload before its download.
          const std::string prefix = mode + std::to_string(r) + (is_big ? "/" : "/small/");
          fs::path local;
          if (what == "upload-big")
            local = big;
          else if (what == "upload-small")
            local = small;
          else if (is_big)
            local = work / ("down-" + mode + ".bin");
          else
            local = work / ("down-" + mode);
          // Only the window's small download needs its target folder created beforehand, because
          // the picker answer names it; the alone path creates the folder itself.
          if (what == "download-small" && mode == "window")
            fs::create_directories(local);
          ::sync(); // what the last case wrote reaches the disk before this one starts
          const Measure m = mode == "window" ? bench.window(what, prefix, local)
                                             : bench.alone(what, prefix, local);
          (mode == "window" ? wall_window : wall_alone)[what].push_back(m.wall_s);
          if (m.stall_ms >= 0)
            stalls[what].push_back(static_cast<double>(m.stall_ms));
          const std::string figures = m.stall_ms < 0
                                          ? std::string()
                                          : ", stall " + std::to_string(m.stall_ms) + " ms, " +
                                                std::to_string(m.snapshots) + " snapshots";
          std::fprintf(stderr, "round %d %-14s %-6s %8.2f s%s\n", r, what.c_str(), mode.c_str(),
                       m.wall_s, figures.c_str());
          // Each download is checked against its source. The local copy and the prefix are then
          // removed, so the next round starts with an empty prefix.
          if (what.starts_with("download")) {
            const bool ok = is_big ? same_file(local, big) : same_tree(local, small);
            if (!ok)
              throw std::runtime_error(what + " " + mode + ": content differs");
            fs::remove_all(local);
            bench.remove_prefix(prefix);
          }
        }
      }
    }
    double load_after = 0;
    ::getloadavg(&load_after, 1);

    std::printf("server: %s; %d round(s), medians; load average %.1f before, %.1f after\n",
                server ? "versitygw posix" : endpoint.c_str(), rounds, load_before, load_after);
    std::printf("| operation | client alone s | from the window s | window / alone | longest "
                "stall ms (median, max) |\n|---|---|---|---|---|\n");
    // Stalls come from window runs only. The last column shows the median and the largest over all
    // rounds.
    for (const std::string& what : cases) {
      const double a = median(wall_alone[what]);
      const double w = median(wall_window[what]);
      const auto& s = stalls[what];
      std::printf("| %s | %.2f | %.2f | %.3f | %.0f, %.0f |\n", what.c_str(), a, w, w / a,
                  median(s), *std::max_element(s.begin(), s.end()));
    }
    // The bucket must be emptied before it can be deleted.
    factory()->delete_objects(bucket, factory()->list_keys(bucket, ""));
    factory()->delete_bucket(bucket);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  // Runs after the try block, so the work directory is removed even when the run failed.
  fs::remove_all(work);
  return status;
}
