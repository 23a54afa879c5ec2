// How the Workflows tab keeps up with a long run, read with the stall probe
// (a 5 ms timer on the interface thread):
//   events   N run events sent from another thread as fast as it can, each
//            crossing to the interface thread by a queued signal as the
//            runner's do, into the tab's log (capped at 5000 lines), cards,
//            status and progress bar; beside it the same lines appended to a
//            bare QPlainTextEdit with the same cap, the floor any log widget
//            of this kind starts from.
//   export   the N events written as JSON Lines through the atomic writer, on
//            the interface thread as the Export button does it (its time is
//            the time the interface waits).
//
//   bench_ui_workflow_log [--events N] [--runs R]
#include "app/app.h"
#include "config/config_store.h"
#include "config/secret_store.h"
#include "flows/atomic_file.h"
#include "flows/runner.h"
#include "support/test_support.h"
#include "support/workflow_access.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/stall_probe.h"
#include "ui/workflow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tamsel;
using Json = nlohmann::ordered_json;

template <typename Pred> void spin_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (timer.elapsed() > 120000)
      throw std::runtime_error("timed out");
  }
}

// The events of a Copy of n objects: started, one object event each, completed.
std::vector<RunEvent> copy_events(int n) {
  std::vector<RunEvent> events;
  auto event = [&](const std::string& state, const std::string& message) {
    Json changes{{"copied", 0}, {"uploaded", 0}, {"downloaded", 0}, {"deleted", 0}};
    return RunEvent{{"run_id", "0123456789abcdef0123456789abcdef"},
                    {"time", "2024-03-05T14:07:01.123456+00:00"},
                    {"node_id", "c"},
                    {"node_type", "Copy"},
                    {"state", state},
                    {"message", message},
                    {"changes", changes}};
  };
  events.push_back(event("started", "{\"bucket\": \"target\", \"prefix\": \"copy/\"}"));
  for (int i = 1; i <= n; ++i) {
    RunEvent e = event("object", "s3://target/copy/folder/object-" + std::to_string(i) + ".csv");
    e["changes"]["copied"] = i;
    e["count"] = i;
    e["total"] = n;
    events.push_back(std::move(e));
  }
  events.push_back(event("completed", std::to_string(n) + " output objects/files"));
  return events;
}

struct Figures {
  double wall_ms;
  long long stall_ms;
};

// Sends the events from a thread of its own; `post` makes each one cross to
// the interface thread.
template <typename Post>
Figures flood(StallProbe& probe, const std::vector<RunEvent>& events, Post post,
              const std::function<bool()>& done) {
  probe.reset();
  QElapsedTimer timer;
  timer.start();
  std::thread sender([&] {
    for (const RunEvent& e : events)
      post(e);
  });
  spin_until(done);
  sender.join();
  return {static_cast<double>(timer.nsecsElapsed()) / 1e6, probe.longest_gap().count()};
}

} // namespace

int main(int argc, char** argv) {
  int count = 20000, runs = 3;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::puts("usage: bench_ui_workflow_log [--events N] [--runs R]\n\n"
                "The longest stall of the interface thread while the Workflows tab takes N\n"
                "run events (20000) from another thread, beside a bare capped log, and the\n"
                "time of exporting them, R times (3).");
      return 0;
    }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--events")
      count = std::atoi(argv[i + 1]);
    else if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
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
  tab.flow =
      Json{{"schema_version", 1},
           {"name", "bench"},
           {"nodes",
            {Json{{"id", "c"}, {"type", "List"}, {"params", {{"bucket", "b"}, {"prefix", ""}}}}}}};
  tab.render();
  widget.resize(1000, 700);
  widget.show();
  QPlainTextEdit bare;
  bare.setMaximumBlockCount(5000);
  bare.resize(1000, 300);
  bare.show();
  StallProbe probe;
  probe.start();

  const std::vector<RunEvent> events = copy_events(count - 2);
  std::printf("Workflows tab, %zu events from another thread (%d runs), interface thread ticking "
              "every 5 ms\n",
              events.size(), runs);
  const std::int64_t rss_before = test::status_kib("VmRSS");
  for (int r = 0; r < runs; ++r) {
    tab.clear_log();
    const Figures tab_figures = flood(
        probe, events, [&](const RunEvent& e) { Q_EMIT widget.event_received(e); },
        [&] { return tab.events.size() == events.size(); });
    bare.clear();
    std::size_t appended = 0;
    const Figures bare_figures = flood(
        probe, events,
        [&](const RunEvent& e) {
          QMetaObject::invokeMethod(
              &bare,
              [&, e] {
                bare.appendPlainText(log_text(e));
                ++appended;
              },
              Qt::QueuedConnection);
        },
        [&] { return appended == events.size(); });
    std::printf("  events:  tab %7.1f ms, longest stall %4lld ms, %d lines kept | bare log "
                "%7.1f ms, longest stall %4lld ms\n",
                tab_figures.wall_ms, tab_figures.stall_ms, tab.log->document()->blockCount(),
                bare_figures.wall_ms, bare_figures.stall_ms);

    QElapsedTimer timer;
    timer.start();
    dialogs::set_file_responder([&](const dialogs::FileRequest&) {
      return QStringList{QString::fromStdString((dir / "run.jsonl").string())};
    });
    tab.export_log();
    // The export runs on the interface thread: its time is the stall.
    std::printf("  export:  %7.1f ms for %.1f MiB\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6,
                static_cast<double>(std::filesystem::file_size(dir / "run.jsonl")) / 1048576.0);
  }
  std::printf("  resident memory: %lld KiB before, %lld KiB after (events kept for the export)\n",
              static_cast<long long>(rss_before),
              static_cast<long long>(test::status_kib("VmRSS")));
  return 0;
}
