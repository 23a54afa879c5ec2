// tamsel-run: a saved workflow run from a terminal, a script or a scheduler.

#include "common/env.h"
#include "config/config_store.h"
#include "config/keychain_secret_store.h"
#include "config/secret_store.h"
#include "flows/run_command.h"
#include "s3/transfers.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_stop_signal{0};

// Ctrl+C (and a scheduler's SIGTERM) arrive here instead of ending the
// process: the first one cancels the run through its control, so transfers
// in progress are aborted cleanly; a second one ends the process at once.
// The signals are blocked in every thread and taken by this one with
// sigwait, so nothing runs in signal-handler context.
void watch_signals(const sigset_t& signals, std::shared_ptr<tamsel::TransferControl> control) {
  std::thread([signals, control] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0)
        return;
      if (g_stop_signal.exchange(sig) != 0)
        ::_exit(128 + sig);
      static constexpr char notice[] =
          "\ntamsel-run: cancelling the run (press Ctrl+C again to end at once)\n";
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, notice, sizeof notice - 1);
      control->cancel();
    }
  }).detach();
}

// TAMSEL_TEST_TRANSFER_CONFIG, a JSON object with the fields of
// wire::TransferConfig: the test suite makes transfers of a few megabytes go
// in several parts with it, to cut them off in their middle. Not for users.
std::optional<tamsel::wire::TransferConfig> test_transfer_config() {
  const auto text = tamsel::env("TAMSEL_TEST_TRANSFER_CONFIG");
  if (!text)
    return std::nullopt;
  const auto j = nlohmann::json::parse(*text);
  tamsel::wire::TransferConfig c;
  c.multipart_threshold = j.value("multipart_threshold", c.multipart_threshold);
  c.part_size = j.value("part_size", c.part_size);
  c.copy_threshold = j.value("copy_threshold", c.copy_threshold);
  c.copy_part_size = j.value("copy_part_size", c.copy_part_size);
  c.max_concurrency = j.value("max_concurrency", c.max_concurrency);
  return c;
}

} // namespace

int main(int argc, char** argv) {
  using namespace tamsel;
  // Before any other thread exists, so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const RunCommandLine cl = parse_run_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.exit_code) {
    std::fputs(cl.out.c_str(), stdout);
    std::fputs(cl.err.c_str(), stderr);
    return *cl.exit_code;
  }

  auto control = std::make_shared<TransferControl>();
  watch_signals(signals, control);
  try {
    // The desktop secret store speaks D-Bus through Qt; no window is made.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tamsel"));
    keep_c_numbers();
    set_default_secret_store(make_keychain_secret_store());
    ConfigStore store;
    RunOptions options = cl.options;
    options.transfer_config = test_transfer_config();
    int code = run_workflow_command(options, store, control, stdout, stderr);
    if (code == RUN_CANCELLED && g_stop_signal.load() == SIGTERM)
      code = 128 + SIGTERM;
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsel-run: %s\n", e.what());
    return RUN_FAILED;
  }
}
