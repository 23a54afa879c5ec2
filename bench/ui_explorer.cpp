// How the Explorer copes with a large folder and with a flood of progress,
// read with the stall probe (a 5 ms timer on the interface thread; "busy" is
// the processor time the thread itself spent in its longest stall, which a
// busy machine does not lengthen):
//   listing   a folder of N objects listed through the view read into the
//             tree, as a navigation (tree emptied first, pages shown as they
//             come) and as a refresh (old rows kept until the new listing is
//             complete): the time from the first page's delivery to its rows
//             painted, the longest stall of the interface thread from the
//             first page to the last, the time from the request to every row
//             in place and sorted, and the heap the rows keep; beside it, the
//             time boto3 needs only to list the same folder from the same
//             server.
//   sort      a click on the Size header and back on Name over those rows:
//             the time until the new order is shown, the longest stall.
//   filter    keystrokes in the filter field over those N rows: the time until
//             the handler returned, and until the view shows the rows that
//             pass, laid out and painted.
//   progress  a transfer whose four threads send M progress snapshots as fast
//             as they can, all through the queued signal to the row.
//   search    a search from the bucket's root over S keys in 10,000 folders
//             (a listing without delimiter, matched on the worker): the time
//             from the first page's delivery to the first result painted, the
//             longest stall from the first page to the last, and the time to
//             the end of the listing.
// The server answers with ListObjectsV2 pages rendered in advance
// (list_objects.py serve static), so the server's own cost stays small.
//
// With --versions V, the same folder is listed again with its versions shown,
// V versions of each key (ListObjectVersions pages rendered in advance too):
// the same figures, and the memory per row beside the rows without versions:
// the row model's own count of the bytes it holds, and the heap the rows
// keep, which also holds the tree view's own record of each row (about 40
// bytes, Qt's) whenever the view has not held as many rows before.
//
//   bench_ui_explorer [--objects N] [--snapshots M] [--runs R] [--no-boto3] [--shots DIR]
//                     [--search S] [--search-only] [--versions V]
#include "app/app.h"
#include "s3/client.h"
#include "support/explorer_access.h"
#include "support/test_support.h"
#include "ui/explorer.h"
#include "ui/explorer_search.h"
#include "ui/object_tree.h"
#include "ui/stall_probe.h"
#include "ui/transfer_list.h"
#include "ui/worker.h"

#include "ui/explorer_items.h"
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeView>

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <time.h>

#include <algorithm>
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
template <typename Pred> void spin_until(Pred done);

// Waits for the probe's next tick, so that the work done since its last one
// (the layout and paint that follow a change) counts in its figures.
void count_last_gap(StallProbe& probe) {
  const int ticks = probe.ticks();
  spin_until([&] { return probe.ticks() > ticks; });
}

template <typename Pred> void spin_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // Sleeps until an event comes (the stall probe ticks every 5 ms), so the
    // waiting costs the thread no processor time of its own.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// CPU time of the whole program, every thread: what the client spends.
double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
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
  double wall_ms;       // from the request to every row in place and sorted
  double first_rows_ms; // from the first page's delivery to its rows painted
  double first_wall_ms; // from the request to the first rows painted
  double cpu_ms;        // the interface thread's CPU time from the request to the rows painted
  double client_cpu_ms; // the program's CPU time, every thread, over the same span
  long long stall_ms;   // longest stall from the first page to the last
  long long busy_ms;    // the most processor time the interface thread spent in one stall
  double rows_mib;      // heap kept by the rows (navigation only)
  double held_bytes;    // bytes the row model holds by its own count
};

// Where pictures of the window go (--shots); empty: none are taken.
std::string shots_dir;

void shoot(QWidget& window, const char* name) {
  if (shots_dir.empty())
    return;
  window.grab().save(QString::fromStdString(shots_dir + "/" + name + ".png"));
}

// `objects`: the rows the listing brings (every version with versions shown).
Listing list_folder(test::ExplorerAccess& explorer, StallProbe& probe, int objects, bool clear) {
  double before = 0;
  if (clear) {
    explorer._rows->replace(explorer._current_prefix, {});
    before = heap_mib();
  }
  const double cpu_start = thread_cpu_ms();
  const double client_cpu_start = process_cpu_ms();
  const auto start = Clock::now();
  explorer._load_view(clear);
  // The first page's delivery to the interface thread; its rows are painted
  // on the next turn of the loop.
  Clock::time_point first{};
  Clock::time_point first_painted{};
  if (explorer._listing) {
    auto forward = explorer._listing->on_block;
    explorer._listing->on_block = [&, forward](std::shared_ptr<const RowBlock> block, bool more) {
      if (first == Clock::time_point{}) {
        first = Clock::now();
        probe.reset();
      }
      forward(std::move(block), more);
    };
  }
  spin_until([&] {
    if (first != Clock::time_point{} && first_painted == Clock::time_point{} &&
        (clear ? explorer._rows->rowCount() > 1 : true)) {
      explorer.tree->viewport()->repaint();
      first_painted = Clock::now();
      if (clear)
        shoot(explorer.widget, "listing-in-progress");
    }
    return !explorer.widget.has_workers() && !explorer._listing && !explorer._rows->settling() &&
           explorer._rows->rowCount() == objects + 1 && !explorer.tree->layout_owed();
  });
  const auto sorted = Clock::now();
  count_last_gap(probe);
  const long long stall = probe.longest_gap().count();
  const long long busy = probe.longest_busy().count();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  Listing run{ms_between(start, sorted),
              ms_between(first, first_painted),
              ms_between(start, first_painted),
              thread_cpu_ms() - cpu_start,
              process_cpu_ms() - client_cpu_start,
              stall,
              busy,
              0,
              static_cast<double>(explorer._rows->bytes())};
  if (clear)
    run.rows_mib = heap_mib() - before;
  return run;
}

// A click on a header section; back when the new order is shown.
void sort_by(test::ExplorerAccess& explorer, StallProbe& probe, int column, Qt::SortOrder order,
             const char* label) {
  QCoreApplication::processEvents();
  probe.reset();
  QElapsedTimer timer;
  timer.start();
  explorer.tree->sortByColumn(column, order);
  spin_until([&] { return !explorer._rows->settling(); });
  explorer.tree->viewport()->repaint();
  const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  count_last_gap(probe);
  std::printf("  sort:     %-16s shown %7.1f ms, longest stall %4lld ms (busy %4lld ms)\n", label,
              shown, static_cast<long long>(probe.longest_gap().count()),
              static_cast<long long>(probe.longest_busy().count()));
}

int visible_rows(const QTreeView* tree) {
  return tree->model()->rowCount();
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
  // A large folder is filtered on a worker; the view lays the rows out again
  // and paints once the outcome is applied.
  spin_until([&] { return !explorer._rows->settling(); });
  QCoreApplication::processEvents();
  explorer.tree->viewport()->repaint();
  const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const double cpu = thread_cpu_ms() - cpu_start;
  count_last_gap(probe);
  const QString needle = QLatin1Char('"') + explorer.filter_edit->text() + QLatin1Char('"');
  std::printf("  filter:   %-5s %-7s handled %5.1f ms, laid out and painted %6.1f ms (CPU %6.1f "
              "ms), longest stall %4lld ms (busy %4lld ms), %6d rows shown\n",
              needle.toUtf8().constData(), text.isEmpty() ? "(erase)" : "", handled, shown, cpu,
              static_cast<long long>(probe.longest_gap().count()),
              static_cast<long long>(probe.longest_busy().count()), visible_rows(explorer.tree));
}

// Searches the bucket's root for `pattern` over the tree server at `url`.
void search_tree(const std::string& url, int keys, int runs, StallProbe& probe) {
  ExplorerWidget widget(
      [url] {
        return std::make_shared<S3Client>(
            S3Client::from_credentials(url, "us-east-1", "testing", "testing"));
      },
      nullptr);
  widget.resize(1000, 700);
  widget.show();
  test::ExplorerAccess explorer(widget);
  explorer._current_bucket = QStringLiteral("bench");
  explorer._current_prefix.clear();
  explorer.view_stack->setCurrentWidget(explorer.objects_page);
  // About one key in ten: "object-0000007.dat" is on the first page.
  const QString needle = QStringLiteral("7.dat");
  std::printf("Search from the bucket's root, %d keys in 10,000 folders, for \"%s\"\n", keys,
              needle.toUtf8().constData());
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    explorer._start_search(std::make_shared<const SearchPattern>(needle));
    Clock::time_point first{};
    Clock::time_point first_shown{};
    if (explorer._listing) {
      auto forward = explorer._listing->on_block;
      explorer._listing->on_block = [&, forward](std::shared_ptr<const RowBlock> block, bool more) {
        if (first == Clock::time_point{}) {
          first = Clock::now();
          probe.reset();
        }
        forward(std::move(block), more);
      };
    }
    spin_until([&] {
      if (first != Clock::time_point{} && first_shown == Clock::time_point{} &&
          explorer._rows->rowCount() > 0) {
        explorer.tree->viewport()->repaint();
        first_shown = Clock::now();
      }
      return !widget.has_workers() && !explorer._listing && !explorer.tree->layout_owed();
    });
    const auto end = Clock::now();
    count_last_gap(probe);
    const long long stall = probe.longest_gap().count();
    if (r == 0)
      shoot(widget, "search-results");
    std::printf("  search:   first result painted %6.1f ms after the first page (%6.1f ms after "
                "the request); all keys searched in %8.1f ms, %d found; longest stall %4lld ms\n",
                ms_between(first, first_shown), ms_between(start, first_shown),
                ms_between(start, end), explorer._rows->rowCount(), stall);
  }
}

} // namespace

int main(int argc, char** argv) {
  int objects = 100000, snapshots = 200000, runs = 3, search_keys = 100000, versions = 0;
  bool with_boto3 = true, search_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::puts("usage: bench_ui_explorer [--objects N] [--snapshots M] [--runs R] [--no-boto3]\n"
                "                         [--shots DIR] [--search S] [--search-only]\n\n"
                "The Explorer with a folder of N objects (100000): listing it into the tree\n"
                "(first rows painted after the first page, longest stall of the interface thread\n"
                "from the first page to the last, all rows in place and sorted, heap kept by the\n"
                "rows), sorting it by a header click, keystrokes in the filter field over it,\n"
                "and a transfer flooding its row with M progress snapshots (200000); R runs\n"
                "each (3). Beside it, boto3 listing the same folder (skipped with --no-boto3).\n"
                "With --shots, pictures of the window go to DIR. With --versions V, the\n"
                "folder is listed again with V versions of each key shown. Then a search\n"
                "from the bucket's root over S keys in 10,000 folders (--search S, 100000);\n"
                "with --search-only, the search alone.");
      return 0;
    }
    if (arg == "--no-boto3")
      with_boto3 = false;
    else if (arg == "--search-only")
      search_only = true;
    else if (i + 1 < argc && arg == "--search")
      search_keys = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--objects")
      objects = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--snapshots")
      snapshots = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--runs")
      runs = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--versions")
      versions = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--shots")
      shots_dir = argv[++i];
  }
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  setenv("TAMSEL_TEST_PYTHON", TAMSEL_VENV_PYTHON, 1);
  // HelperProcess finds its scripts under {source}/support.
  setenv("TAMSEL_TEST_SOURCE_DIR", (std::string(TAMSEL_BENCH_DIR) + "/../tests").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  TamselApplication app(argc, argv);
  if (search_only) {
    test::HelperProcess tree_server("../../bench/list_objects.py",
                                    {"serve", "tree", std::to_string(search_keys)});
    StallProbe probe;
    probe.start();
    search_tree(tree_server.first_line(), search_keys, runs, probe);
    return 0;
  }
  test::HelperProcess server(
      "../../bench/list_objects.py",
      {"serve", "static", std::to_string(objects), std::to_string(std::max(versions, 1))});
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
      std::printf("  listing:  %s all rows %7.1f ms; first rows painted %6.1f ms after the first "
                  "page (%6.1f ms after the request); interface CPU %6.1f ms, longest stall "
                  "%4lld ms (busy %4lld ms)",
                  label, run.wall_ms, run.first_rows_ms, run.first_wall_ms, run.cpu_ms,
                  run.stall_ms, run.busy_ms);
      std::printf(", client CPU %4.2f ms per 1,000-key page", run.client_cpu_ms * 1000.0 / objects);
      if (run.rows_mib > 0)
        std::printf(", rows keep %5.1f MiB", run.rows_mib);
      std::printf("\n");
    }
  }
  shoot(widget, "large-folder");
  if (versions > 0) {
    const Listing plain = list_folder(explorer, probe, objects, true);
    explorer._versioning = std::make_pair(explorer._current_bucket, VersioningState::enabled);
    explorer._show_versions = true;
    const int rows = objects * versions;
    std::printf("  with versions shown, %d versions of each key (%d rows):\n", versions, rows);
    for (int r = 0; r < runs; ++r) {
      const Listing run = list_folder(explorer, probe, rows, true);
      std::printf("  versions: all rows %7.1f ms; first rows painted %6.1f ms after the first page "
                  "(%6.1f ms after the request); interface CPU %6.1f ms, longest stall %4lld ms, "
                  "rows keep %5.1f MiB: %5.1f bytes a row (without versions %5.1f); the row "
                  "model holds %5.1f bytes a row (without versions %5.1f)\n",
                  run.wall_ms, run.first_rows_ms, run.first_wall_ms, run.cpu_ms, run.stall_ms,
                  run.rows_mib, run.rows_mib * 1048576.0 / rows,
                  plain.rows_mib * 1048576.0 / objects, run.held_bytes / rows,
                  plain.held_bytes / objects);
    }
    shoot(widget, "large-folder-versions");
    explorer._show_versions = false;
    explorer._versioning.reset();
    list_folder(explorer, probe, objects, true);
  }
  if (with_boto3)
    std::printf("  boto3, listing alone: %7.1f ms\n", 1000.0 * boto3_list_seconds(url));

  for (int r = 0; r < runs; ++r) {
    sort_by(explorer, probe, 1, Qt::DescendingOrder, "Size descending");
    sort_by(explorer, probe, 0, Qt::AscendingOrder, "Name ascending");
    {
      QCoreApplication::processEvents();
      probe.reset();
      QElapsedTimer timer;
      timer.start();
      explorer.tree->selectAll();
      explorer.tree->viewport()->repaint();
      const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      count_last_gap(probe);
      std::printf(
          "  select:   all rows         shown %7.1f ms, longest stall %4lld ms (busy %4lld ms)\n",
          shown, static_cast<long long>(probe.longest_gap().count()),
          static_cast<long long>(probe.longest_busy().count()));
    }
    sort_by(explorer, probe, 1, Qt::DescendingOrder, "Size, all rows selected");
    sort_by(explorer, probe, 0, Qt::AscendingOrder, "Name, all rows selected");
    explorer.tree->clearSelection();
  }

  // "5" keeps about half of the names, "5z" none; then both erased again.
  const QString erase;
  explorer.filter_edit->setFocus();
  for (int r = 0; r < runs; ++r) {
    filter_key(explorer, probe, Qt::Key_5, QStringLiteral("5"));
    if (r == 0)
      shoot(widget, "filtered");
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
    std::printf("  progress: %d snapshots from 4 threads in %7.1f ms, longest stall %4lld ms "
                "(busy %4lld ms), row shows \"%s\"\n",
                snapshots, static_cast<double>(timer.nsecsElapsed()) / 1e6,
                static_cast<long long>(probe.longest_gap().count()),
                static_cast<long long>(probe.longest_busy().count()),
                explorer.transfers->rows().back()->status_label->text().toUtf8().constData());
  }

  if (search_keys > 0) {
    test::HelperProcess tree_server("../../bench/list_objects.py",
                                    {"serve", "tree", std::to_string(search_keys)});
    search_tree(tree_server.first_line(), search_keys, runs, probe);
  }
  return 0;
}
