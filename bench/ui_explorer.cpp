// How long the Explorer keeps the interface thread from its event loop, read
// with the stall probe (a 5 ms timer on that thread):
//   listing   a folder of N objects listed through the view read and filled
//             into the tree; beside it, the time boto3 needs only to list the
//             same folder from the same server.
//   progress  a transfer whose four threads send M progress snapshots as fast
//             as they can, all through the queued signal to the row.
// The server answers with ListObjectsV2 pages rendered in advance
// (list_objects.py serve static), so the server's own cost stays small.
//
//   bench_ui_explorer [--objects N] [--snapshots M] [--runs R]
#include "app/app.h"
#include "s3/client.h"
#include "support/test_support.h"
#include "ui/explorer.h"
#include "ui/stall_probe.h"
#include "ui/transfer_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tamsel;

// Runs the event loop until `done` holds; throws after a minute.
template <typename Pred> void spin_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (timer.elapsed() > 60000)
      throw std::runtime_error("timed out");
  }
}

double boto3_list_seconds(const std::string& url) {
  const std::string script = std::string(TAMSEL_BENCH_DIR) + "/list_objects.py";
  auto r = test::run_process({TAMSEL_VENV_PYTHON, script, "list", url}, {},
                             {{"AWS_EC2_METADATA_DISABLED", "true"}});
  if (r.exit_code != 0)
    throw std::runtime_error("boto3 listing failed: " + r.err);
  return nlohmann::json::parse(r.out)["wall"].get<double>();
}

struct Run {
  double wall_ms;
  long long stall_ms;
};

Run list_folder(ExplorerWidget& explorer, StallProbe& probe, int objects, bool clear) {
  probe.reset();
  QElapsedTimer timer;
  timer.start();
  explorer._load_view(clear);
  // Done when the tree shows ".." and every object of big/, and the read is reaped.
  spin_until([&] {
    return explorer._workers.isEmpty() && explorer.tree->topLevelItemCount() == objects + 1;
  });
  return {static_cast<double>(timer.nsecsElapsed()) / 1e6, probe.longest_gap().count()};
}

} // namespace

int main(int argc, char** argv) {
  int objects = 10000, snapshots = 200000, runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::puts("usage: bench_ui_explorer [--objects N] [--snapshots M] [--runs R]\n\n"
                "The longest stall of the interface thread while the Explorer lists a folder\n"
                "of N objects (10000) and while a transfer floods it with M progress\n"
                "snapshots (200000), R times each (3).");
      return 0;
    }
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--objects")
      objects = value;
    else if (flag == "--snapshots")
      snapshots = value;
    else if (flag == "--runs")
      runs = value;
  }
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  setenv("TAMSEL_TEST_PYTHON", TAMSEL_VENV_PYTHON, 1);
  // HelperProcess finds its scripts under {source}/support.
  setenv("TAMSEL_TEST_SOURCE_DIR", (std::string(TAMSEL_BENCH_DIR) + "/../tests").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  TamselApplication app(argc, argv);
  test::HelperProcess server("../../bench/list_objects.py",
                             {"serve", "static", std::to_string(objects)});
  const std::string url = server.first_line();

  ExplorerWidget explorer(
      [url] {
        return std::make_shared<S3Client>(
            S3Client::from_credentials(url, "us-east-1", "testing", "testing"));
      },
      nullptr);
  explorer.resize(1000, 700);
  explorer.show();
  StallProbe probe;
  probe.start();

  std::printf("Explorer, %d objects in one folder (%d runs), interface thread ticking every 5 ms\n",
              objects, runs);
  explorer._current_bucket = QStringLiteral("bench");
  explorer._current_prefix = QStringLiteral("big/");
  for (int r = 0; r < runs; ++r) {
    const Run fresh = list_folder(explorer, probe, objects, true);
    const Run refresh = list_folder(explorer, probe, objects, false);
    std::printf("  listing:  navigate %7.1f ms, longest stall %4lld ms | refresh %7.1f ms, "
                "longest stall %4lld ms\n",
                fresh.wall_ms, fresh.stall_ms, refresh.wall_ms, refresh.stall_ms);
  }
  std::printf("  boto3, listing alone: %7.1f ms\n", 1000.0 * boto3_list_seconds(url));

  for (int r = 0; r < runs; ++r) {
    probe.reset();
    QElapsedTimer timer;
    timer.start();
    const int per_thread = snapshots / 4;
    explorer._run_transfer(
        QStringLiteral("Flood"),
        [per_thread](const ProgressCallback& progress, TransferControl*) {
          std::vector<std::thread> threads;
          for (int t = 0; t < 4; ++t)
            threads.emplace_back([&progress, per_thread, t] {
              TransferProgress p;
              p.key = "big/object-" + std::to_string(t);
              p.total_bytes = per_thread;
              for (int i = 1; i <= per_thread; ++i) {
                p.bytes_transferred = i;
                p.finished = i == per_thread;
                progress(p);
              }
            });
          for (auto& thread : threads)
            thread.join();
          return std::any();
        },
        nullptr, nullptr, false);
    spin_until([&] { return !explorer._busy(); });
    std::printf("  progress: %d snapshots from 4 threads in %7.1f ms, longest stall %4lld ms, "
                "row shows \"%s\"\n",
                snapshots, static_cast<double>(timer.nsecsElapsed()) / 1e6,
                static_cast<long long>(probe.longest_gap().count()),
                explorer.transfers->rows().back()->status_label->text().toUtf8().constData());
  }
  return 0;
}
