// How the workflow editor keeps up with typing: keystrokes into the prefix
// field of a node in the middle of a chain of N nodes (List, then Filter and
// Copy in turn, a Download at the end), as the platform delivers them. For
// each key: the time until the handler returned (the document stored,
// validated and shown on the cards and the validation line), and until the
// tab has laid out and painted again, with the interface thread's CPU time.
//
//   bench_ui_workflow_editor [--nodes N] [--keys K] [--runs R]
#include "app/app.h"
#include "config/config_store.h"
#include "config/secret_store.h"
#include "support/test_support.h"
#include "support/workflow_access.h"
#include "ui/explorer.h"
#include "ui/workflow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tamsel;
using Json = nlohmann::ordered_json;

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A valid chain of n nodes (n >= 3): List, Filter and Copy in turn, Download.
Json chain_of(int n) {
  auto node = [](int i, const char* type, Json params) {
    return Json{{"id", "n" + std::to_string(i)}, {"type", type}, {"params", std::move(params)}};
  };
  Json nodes = Json::array();
  nodes.push_back(node(0, "List", {{"bucket", "source"}, {"prefix", "in/"}}));
  for (int i = 1; i + 1 < n; ++i) {
    if (i % 2)
      nodes.push_back(node(i, "Filter", {{"pattern", "*.csv"}}));
    else
      nodes.push_back(node(i, "Copy",
                           {{"bucket", "target-" + std::to_string(i)}, {"prefix", "copy/"}}));
  }
  nodes.push_back(node(n - 1, "Download", {{"folder", "/tmp/downloads"}}));
  return Json{{"schema_version", 1}, {"name", "bench"}, {"nodes", std::move(nodes)}};
}

struct Key {
  double handled_ms;
  double shown_ms;
  double cpu_ms;
};

// One keystroke into `field`, as the platform delivers it.
Key keystroke(QLineEdit* field, int key, const QString& text) {
  QCoreApplication::processEvents();
  const double cpu_start = thread_cpu_ms();
  QElapsedTimer timer;
  timer.start();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(field, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(field, &release);
  const double handled = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  // Layout and painting follow on the next turns of the loop.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  return {handled, static_cast<double>(timer.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu_start};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv) {
  int nodes = 20, keys = 100, runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::puts("usage: bench_ui_workflow_editor [--nodes N] [--keys K] [--runs R]\n\n"
                "K keystrokes (100) into the prefix field of the middle Copy node of a chain of\n"
                "N nodes (20): the time until each was handled, and until the tab was laid out\n"
                "and painted again; R runs (3).");
      return 0;
    }
    if (i + 1 < argc && arg == "--nodes")
      nodes = std::max(3, std::atoi(argv[++i]));
    else if (i + 1 < argc && arg == "--keys")
      keys = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--runs")
      runs = std::atoi(argv[++i]);
  }
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TamselApplication app(argc, argv);
  test::TempDir dir;
  ConfigStore store(dir / "cfg", make_memory_secret_store());
  ExplorerWidget explorer([]() -> std::shared_ptr<S3Client> { throw std::runtime_error("none"); },
                          &store);
  WorkflowWidget widget(&explorer, store);
  test::WorkflowAccess tab(widget);
  tab.flow = chain_of(nodes);
  // The middle Copy: cards above and below it.
  int middle = nodes / 2;
  if (tab.flow["nodes"][static_cast<std::size_t>(middle)]["type"] != "Copy")
    --middle;
  tab.select(tab.flow["nodes"][static_cast<std::size_t>(middle)]["id"].get<std::string>());
  widget.resize(1000, 700);
  widget.show();
  auto* prefix = tab.form->findChild<QLineEdit*>(QStringLiteral("prefix"));
  if (!prefix)
    throw std::runtime_error("no prefix field");
  prefix->setFocus();
  QCoreApplication::processEvents();

  std::printf("Workflow editor, %d nodes, %d keystrokes into the prefix field of node %d (%d "
              "runs)\n",
              nodes, keys, middle + 1, runs);
  for (int r = 0; r < runs; ++r) {
    std::vector<double> handled, shown, cpu;
    const std::size_t validations = tab.validations();
    for (int k = 0; k < keys; ++k) {
      // Letters, then the same number of erasures: the text stays short.
      const bool erase = (k / 10) % 2 == 1;
      const Key key = erase ? keystroke(prefix, Qt::Key_Backspace, QString())
                            : keystroke(prefix, Qt::Key_A + k % 10,
                                        QString(QLatin1Char(static_cast<char>('a' + k % 10))));
      handled.push_back(key.handled_ms);
      shown.push_back(key.shown_ms);
      cpu.push_back(key.cpu_ms);
    }
    std::printf("  run %d: handled median %6.2f ms, max %6.2f ms | laid out and painted median "
                "%6.2f ms, max %6.2f ms | CPU median %6.2f ms | %zu validations\n",
                r + 1, median(handled), largest(handled), median(shown), largest(shown),
                median(cpu), tab.validations() - validations);
  }
  return 0;
}
