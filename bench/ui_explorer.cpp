// How the Explorer copes with a large folder and with a flood of progress,
// read with the stall probe (a 5 ms timer on the interface thread):
//   listing   a folder of N objects listed through the view read and filled
//             into the tree, as a navigation (tree emptied first) and as a
//             refresh (old rows kept until the new listing arrives): the time
//             from the listing's arrival to the tree filled and sorted, the
//             longest stall of the interface thread, and the heap the rows
//             keep; beside it, the time boto3 needs only to list the same
//             folder from the same server.
//   filter    keystrokes in the filter field over those N rows: the time until
//             the handler returned, and until the view has laid out and
//             painted the rows again.
//   progress  a transfer whose four threads send M progress snapshots as fast
//             as they can, all through the queued signal to the row.
// The server answers with ListObjectsV2 pages rendered in advance
// (list_objects.py serve static), so the server's own cost stays small.
//
//   bench_ui_explorer [--objects N] [--snapshots M] [--runs R] [--no-boto3]
#include "app/app.h"
#include "s3/client.h"
#include "support/explorer_access.h"
#include "support/test_support.h"
#include "ui/explorer.h"
#include "ui/stall_probe.h"
#include "ui/transfer_list.h"
#include "ui/worker.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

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

// CPU time of the calling thread: the work itself, whatever else runs on the machine.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Bytes the allocator has handed out and not yet got back, all threads.
double heap_mib() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double boto3_list_seconds(const std::string& url) {
  const std::string script = std::string(TAMSEL_BENCH_DIR) + "/list_objects.py";
  auto r = test::run_process({TAMSEL_VENV_PYTHON, script, "list", url}, {},
                             {{"AWS_EC2_METADATA_DISABLED", "true"}});
  if (r.exit_code != 0)
    throw std::runtime_error("boto3 listing failed: " + r.err);
  return nlohmann::json::parse(r.out)["wall"].get<double>();
}

struct Listing {
  double wall_ms;  // from the request to the tree filled and sorted
  double fill_ms;  // from the listing's arrival to the tree filled and sorted
  double shown_ms; // from the listing's arrival to the rows filtered, laid out and painted
  double cpu_ms;   // the interface thread's CPU time from the request to the rows painted
  long long stall_ms;
  double rows_mib; // heap kept by the rows (navigation only)
};

Listing list_folder(test::ExplorerAccess& explorer, StallProbe& probe, int objects, bool clear) {
  double before = 0;
  if (clear) {
    explorer.tree->clear();
    before = heap_mib();
  }
  // The listing has arrived when its worker's thread ends; the interface
  // thread is idle meanwhile and reaps it at once.
  std::atomic<Clock::time_point> arrived{Clock::time_point{}};
  Clock::time_point sorted{};
  QAbstractItemModel* model = explorer.tree->model();
  const auto sorted_connection =
      QObject::connect(model, &QAbstractItemModel::layoutChanged, model, [&] {
        if (explorer.tree->topLevelItemCount() == objects + 1 && sorted == Clock::time_point{})
          sorted = Clock::now();
      });

  probe.reset();
  const double cpu_start = thread_cpu_ms();
  const auto start = Clock::now();
  explorer._load_view(clear);
  for (Worker* worker : explorer._workers)
    QObject::connect(
        worker, &QThread::finished, worker, [&arrived] { arrived = Clock::now(); },
        Qt::DirectConnection);
  // Done when the tree shows ".." and every object of big/, and the read is reaped.
  spin_until([&] {
    return !explorer.widget.has_workers() && sorted != Clock::time_point{} &&
           explorer.tree->isSortingEnabled();
  });
  QObject::disconnect(sorted_connection);
  // The view lays the rows out and paints them on the next turns of the loop.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  Listing run{ms_between(start, sorted),
              ms_between(arrived.load(), sorted),
              ms_between(arrived.load(), Clock::now()),
              thread_cpu_ms() - cpu_start,
              probe.longest_gap().count(),
              0};
  if (clear)
    run.rows_mib = heap_mib() - before;
  return run;
}

int visible_rows(const QTreeWidget* tree) {
  int visible = 0;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    visible += tree->isRowHidden(i, tree->rootIndex()) ? 0 : 1;
  return visible;
}

// One keystroke into the filter field, as the platform delivers it.
void filter_key(test::ExplorerAccess& explorer, StallProbe& probe, int key, const QString& text) {
  QCoreApplication::processEvents();
  probe.reset();
  const double cpu_start = thread_cpu_ms();
  QElapsedTimer timer;
  timer.start();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(explorer.filter_edit, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(explorer.filter_edit, &release);
  const double handled = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  // The view lays the rows out again and paints on the next turns of the loop.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const double cpu = thread_cpu_ms() - cpu_start;
  const QString needle = QLatin1Char('"') + explorer.filter_edit->text() + QLatin1Char('"');
  std::printf("  filter:   %-5s %-7s handled %5.1f ms, laid out and painted %6.1f ms (CPU %6.1f "
              "ms), longest stall %4lld ms, %6d rows shown\n",
              needle.toUtf8().constData(), text.isEmpty() ? "(erase)" : "", handled, shown, cpu,
              static_cast<long long>(probe.longest_gap().count()), visible_rows(explorer.tree));
}

} // namespace

int main(int argc, char** argv) {
  int objects = 100000, snapshots = 200000, runs = 3;
  bool with_boto3 = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::puts("usage: bench_ui_explorer [--objects N] [--snapshots M] [--runs R] [--no-boto3]\n\n"
                "The Explorer with a folder of N objects (100000): listing it into the tree (time\n"
                "from the listing's arrival to the tree filled and sorted, longest stall of the\n"
                "interface thread, heap kept by the rows), keystrokes in the filter field over\n"
                "it, and a transfer flooding its row with M progress snapshots (200000); R runs\n"
                "each (3). Beside it, boto3 listing the same folder (skipped with --no-boto3).");
      return 0;
    }
    if (arg == "--no-boto3")
      with_boto3 = false;
    else if (i + 1 < argc && arg == "--objects")
      objects = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--snapshots")
      snapshots = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--runs")
      runs = std::atoi(argv[++i]);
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

  ExplorerWidget widget(
      [url] {
        return std::make_shared<S3Client>(
            S3Client::from_credentials(url, "us-east-1", "testing", "testing"));
      },
      nullptr);
  widget.resize(1000, 700);
  widget.show();
  test::ExplorerAccess explorer(widget);
  StallProbe probe;
  probe.start();

  std::printf("Explorer, %d objects in one folder (%d runs), interface thread ticking every 5 ms\n",
              objects, runs);
  explorer._current_bucket = QStringLiteral("bench");
  explorer._current_prefix = QStringLiteral("big/");
  explorer.view_stack->setCurrentWidget(explorer.objects_page);
  for (int r = 0; r < runs; ++r) {
    const Listing fresh = list_folder(explorer, probe, objects, true);
    const Listing refresh = list_folder(explorer, probe, objects, false);
    for (const auto& [label, run] :
         {std::pair{"navigate", fresh}, std::pair{"refresh ", refresh}}) {
      std::printf("  listing:  %s %7.1f ms; from arrival: sorted %6.1f ms, shown %6.1f ms; "
                  "interface CPU %6.1f ms, longest stall %4lld ms",
                  label, run.wall_ms, run.fill_ms, run.shown_ms, run.cpu_ms, run.stall_ms);
      if (run.rows_mib > 0)
        std::printf(", rows keep %5.1f MiB", run.rows_mib);
      std::printf("\n");
    }
  }
  if (with_boto3)
    std::printf("  boto3, listing alone: %7.1f ms\n", 1000.0 * boto3_list_seconds(url));

  // "5" keeps about half of the names, "5z" none; then both erased again.
  const QString erase;
  explorer.filter_edit->setFocus();
  for (int r = 0; r < runs; ++r) {
    filter_key(explorer, probe, Qt::Key_5, QStringLiteral("5"));
    filter_key(explorer, probe, Qt::Key_Z, QStringLiteral("z"));
    filter_key(explorer, probe, Qt::Key_Backspace, erase);
    filter_key(explorer, probe, Qt::Key_Backspace, erase);
  }

  for (int r = 0; r < runs; ++r) {
    probe.reset();
    QElapsedTimer timer;
    timer.start();
    const int per_thread = snapshots / 4;
    widget.background()._run_transfer(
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
        },
        nullptr, nullptr, false);
    spin_until([&] { return !widget._busy(); });
    std::printf("  progress: %d snapshots from 4 threads in %7.1f ms, longest stall %4lld ms, "
                "row shows \"%s\"\n",
                snapshots, static_cast<double>(timer.nsecsElapsed()) / 1e6,
                static_cast<long long>(probe.longest_gap().count()),
                explorer.transfers->rows().back()->status_label->text().toUtf8().constData());
  }
  return 0;
}
