// The preview window on the offscreen platform, with the program's theme:
// opening a preview of the largest delimited table the limits allow (100,000
// rows of 20 columns, close to 50 MiB) and of a 1,000-row Parquet file.
//
//   bench_ui_preview_window [DIR]       DIR keeps the generated data between runs
//
// Each run is a fresh process. The content is decoded first, as the Explorer's
// worker does, and then handed to the window; the figures are
// - first frame: from constructing the window to the end of the first paint of
//   its table (show, layout, style and the paint included);
// - window memory: resident size after that frame minus before the window,
//   beside the memory of the decoded content itself (resident size across
//   build_preview, the source bytes freed again before the window opens);
// - scroll to last row: scrollToBottom() until the table has painted again.

#include "ui/preview_window.h"
#include "ui/preview/preview.h"
#include "ui/theme/theme.h"

#include <nlohmann/json.hpp>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using tamsel::test::run_process;

namespace {

constexpr int RUNS = 5;
constexpr int CSV_ROWS = 100000;
constexpr int CSV_COLUMNS = 20;
// Every row this long (CR LF included): 100,000 rows then fill 52,400,000 of
// the 52,428,800 bytes a preview reads.
constexpr std::size_t CSV_ROW_BYTES = 524;

// Heap bytes the rows hold by count (vectors and strings beyond their inline
// buffer), without the allocator's own overhead.
std::int64_t counted_kib(const tamsel::PreviewRows& rows) {
  std::size_t bytes = rows.capacity() * sizeof(tamsel::PreviewRow);
  for (const auto& row : rows) {
    bytes += row.capacity() * sizeof(std::string);
    for (const auto& cell : row)
      if (cell.capacity() > std::string().capacity())
        bytes += cell.capacity() + 1;
  }
  return static_cast<std::int64_t>(bytes / 1024);
}

// Quoted fields with delimiters, doubled quotes and line breaks, numbers,
// dates, empty cells, and every 1,000th row two cells short.
void write_csv(const fs::path& path) {
  std::mt19937 rng(42);
  const char* words[] = {"alpha", "beta",  "gamma", "delta", "épsilon", "zeta",
                         "ēta",   "theta", "iota",  "kappa", "lambda",  "mu"};
  auto word = [&] { return std::string(words[rng() % 12]); };
  std::string out;
  out.reserve(CSV_ROWS * CSV_ROW_BYTES);
  for (int i = 0; i < CSV_ROWS; ++i) {
    std::vector<std::string> cells;
    cells.push_back(std::to_string(i));
    cells.push_back(std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 1000000));
    cells.push_back(std::to_string(static_cast<int>(rng() % 2000000000) - 1000000000));
    cells.push_back(word());
    cells.push_back("\"" + word() + ", " + word() + ", " + word() + "\"");
    cells.push_back("2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 18));
    cells.push_back(i % 3 ? "true" : "false");
    cells.push_back("user" + std::to_string(rng() % 100000) + "@example.test");
    cells.push_back("");
    cells.push_back(i % 10 ? word() + " " + word() : "\"she said \"\"" + word() + "\"\"\nthen\"");
    const int columns = i % 1000 == 999 ? CSV_COLUMNS - 2 : CSV_COLUMNS;
    while (static_cast<int>(cells.size()) < columns - 1)
      cells.push_back(word() + "-" + std::to_string(rng() % 100000));
    std::string line;
    for (const auto& c : cells)
      line += c + ",";
    // The last cell pads the row to its fixed length.
    const std::size_t used = line.size() + 2;
    if (used > CSV_ROW_BYTES)
      throw std::runtime_error("row too long");
    line += std::string(CSV_ROW_BYTES - used, 'x');
    out += line + "\r\n";
  }
  tamsel::test::write_file(path, out);
}

constexpr const char* PARQUET_SCRIPT = R"PY(
import sys, random, decimal, datetime as dt
import pyarrow as pa, pyarrow.parquet as pq
rng = random.Random(7)
n = 1000
words = ['alpha', 'beta', 'gamma', 'delta', 'épsilon', 'zeta']
pq.write_table(pa.table({
    'id': pa.array(range(n), pa.int64()),
    'name': pa.array([rng.choice(words) + str(i) for i in range(n)]),
    'value': pa.array([None if i % 17 == 0 else rng.random() * 1e6 for i in range(n)]),
    'count': pa.array([rng.randint(-10**6, 10**6) for _ in range(n)], pa.int32()),
    'flag': pa.array([None if i % 11 == 0 else i % 3 == 0 for i in range(n)]),
    'at': pa.array([dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(seconds=37 * i)
                    for i in range(n)], pa.timestamp('us', tz='UTC')),
    'day': pa.array([dt.date(2020, 1, 1) + dt.timedelta(days=i) for i in range(n)]),
    'amount': pa.array([decimal.Decimal(rng.randint(0, 10**8)) / 100 for _ in range(n)],
                       pa.decimal128(12, 2)),
    'tags': pa.array([[rng.choice(words) for _ in range(i % 4)] for i in range(n)],
                     pa.list_(pa.string())),
    'point': pa.array([None if i % 13 == 0 else {'x': rng.random(), 'y': rng.choice(words)}
                       for i in range(n)],
                      pa.struct([('x', pa.float64()), ('y', pa.string())])),
    'note': pa.array([' '.join(rng.choice(words) for _ in range(8)) for _ in range(n)]),
}), sys.argv[1])
)PY";

// Records when a widget has finished handling a given event.
class Probe : public QApplication {
public:
  using QApplication::QApplication;
  QObject* watched = nullptr;
  QEvent::Type type = QEvent::Paint;
  bool seen = false;

  bool notify(QObject* receiver, QEvent* event) override {
    const bool watch = receiver == watched && event->type() == type;
    const bool handled = QApplication::notify(receiver, event);
    if (watch)
      seen = true;
    return handled;
  }

  void arm(QObject* object) {
    watched = object;
    seen = false;
  }
  void wait_until_seen() {
    while (!seen)
      processEvents(QEventLoop::AllEvents, 5);
  }
};

// One window shown and painted before measuring: the program's own window is
// already up when a preview opens, so one-time costs (fonts, style) are paid.
void warm_up(Probe& app) {
  auto* window =
      new tamsel::PreviewWindow(QStringLiteral("b"), QStringLiteral("w.csv"),
                                tamsel::build_preview("w.csv", "a,b,c\n1,2,3\n\"x\",\"y\",z\n"));
  window->show();
  app.arm(window->table_view->viewport());
  app.wait_until_seen();
  window->close();
  app.processEvents();
  app.sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int run_phase(int argc, char** argv, const std::string& key, const fs::path& file) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  Probe app(argc, argv);
  tamsel::theme::apply_theme(app);
  warm_up(app);

  std::string data = tamsel::test::read_file(file);
  const std::int64_t before_content = tamsel::test::status_kib("VmRSS");
  QElapsedTimer timer;
  timer.start();
  tamsel::PreviewContent content = tamsel::build_preview(key, data);
  const double decode_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const std::int64_t content_kib = tamsel::test::status_kib("VmRSS") - before_content;
  std::string().swap(data); // the worker lets go of the bytes
  const std::size_t rows = content.rows.size();
  const std::int64_t counted = counted_kib(content.rows);

  const std::int64_t before_window = tamsel::test::status_kib("VmRSS");
  timer.restart();
  auto* window = new tamsel::PreviewWindow(QStringLiteral("bench"), QString::fromStdString(key),
                                           std::move(content));
  window->show();
  app.arm(window->table_view->viewport());
  app.wait_until_seen();
  const double first_frame_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const std::int64_t window_kib = tamsel::test::status_kib("VmRSS") - before_window;

  timer.restart();
  app.arm(window->table_view->viewport());
  window->table_view->scrollToBottom();
  app.wait_until_seen();
  const double scroll_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const QAbstractItemModel* model = window->table_view->model();
  // The window's own pixel buffer (32 bits a pixel), a cost of any window of
  // this size whatever it shows.
  const double pixels_kib = window->width() * window->height() * window->devicePixelRatioF() *
                            window->devicePixelRatioF() * 4 / 1024.0;
  const int last_shown = window->table_view->rowAt(window->table_view->viewport()->height() - 1);

  std::cout << nlohmann::json{{"decode_ms", decode_ms},
                              {"first_frame_ms", first_frame_ms},
                              {"scroll_ms", scroll_ms},
                              {"content_kib", content_kib},
                              {"counted_kib", counted},
                              {"window_kib", window_kib},
                              {"pixels_kib", pixels_kib},
                              {"rows", rows},
                              {"columns", model->columnCount()},
                              {"last_row_shown", last_shown == model->rowCount() - 1}}
                   .dump()
            << std::endl;
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(const std::string& self, const std::string& label, const std::string& key,
             const fs::path& file) {
  std::vector<double> decode, frame, scroll, content, window, ratio, counted_ratio;
  nlohmann::json last;
  for (int i = 0; i < RUNS; ++i) {
    auto result = run_process({self, "--phase", key, file.string()});
    if (result.exit_code != 0)
      throw std::runtime_error(label + " failed: " + result.err);
    last = nlohmann::json::parse(result.out);
    decode.push_back(last["decode_ms"].get<double>());
    frame.push_back(last["first_frame_ms"].get<double>());
    scroll.push_back(last["scroll_ms"].get<double>());
    const double c = last["content_kib"].get<double>() / 1024.0;
    const double w = last["window_kib"].get<double>() / 1024.0;
    content.push_back(c);
    window.push_back(w);
    ratio.push_back((c + w) / c);
    const double counted = last["counted_kib"].get<double>() / 1024.0;
    counted_ratio.push_back((counted + w) / counted);
  }
  std::printf("%-34s %9.1f %9.1f %9.1f %9.1f %9.1f %8.2f %7lld x %-3lld %s\n", label.c_str(),
              median(decode), median(frame), median(scroll), median(content), median(window),
              median(ratio), last["rows"].get<long long>(), last["columns"].get<long long>(),
              last["last_row_shown"].get<bool>() ? "yes" : "NO");
  std::printf("%-34s first frame per run (ms):", "");
  for (double f : frame)
    std::printf(" %.1f", f);
  std::printf("\n%-34s rows by count %.1f MiB, (counted + window) / counted %.2f; the window's "
              "pixel buffer is %.1f MiB of its memory\n",
              "", last["counted_kib"].get<double>() / 1024.0, median(counted_ratio),
              last["pixels_kib"].get<double>() / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--phase")
    return run_phase(argc, argv, argv[2], argv[3]);

  std::unique_ptr<tamsel::test::TempDir> temp;
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    temp = std::make_unique<tamsel::test::TempDir>();
    dir = temp->path();
  }
  const fs::path csv = dir / "table.csv";
  const fs::path parquet = dir / "rows.parquet";
  if (!fs::exists(csv)) {
    std::cout << "writing " << csv << "\n";
    write_csv(csv);
  }
  if (!fs::exists(parquet)) {
    std::cout << "writing " << parquet << "\n";
    auto made = run_process({TAMSEL_VENV_PYTHON, "-c", PARQUET_SCRIPT, parquet.string()});
    if (made.exit_code != 0) {
      std::cerr << made.err;
      return 1;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("CSV %.1f MiB, Parquet %.1f KiB; offscreen platform, program theme; medians of %d "
              "runs, each in a fresh process\n",
              static_cast<double>(fs::file_size(csv)) / 1048576.0,
              static_cast<double>(fs::file_size(parquet)) / 1024.0, RUNS);
  std::printf("%-34s %9s %9s %9s %9s %9s %8s %13s %s\n", "", "decode", "1st frame", "scroll",
              "content", "window", "(c+w)/c", "rows x cols", "last row");
  std::printf("%-34s %9s %9s %9s %9s %9s %8s\n", "", "ms", "ms", "ms", "MiB", "MiB", "");
  measure(self, "CSV, 100,000 rows (table.csv)", "table.csv", csv);
  measure(self, "Parquet, 1,000 rows (rows.parquet)", "rows.parquet", parquet);
  std::printf("goal: first frame under 300 ms; (content + window) / content under 1.5\n");
  return 0;
}
