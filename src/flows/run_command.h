#pragma once

// tamsel-run: runs a saved workflow from a terminal, a script or a scheduler,
// with the configuration and profiles of the program. The signal handling
// and the desktop secret store belong to its main(); everything else is here.

#include "s3/wire/transfer_manager.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

class ConfigStore;
class TransferControl;

// Exit statuses of tamsel-run.
inline constexpr int RUN_OK = 0;
inline constexpr int RUN_FAILED = 1;
inline constexpr int RUN_USAGE = 2;       // usage, document or profile-choice error
inline constexpr int RUN_CANCELLED = 130; // as a shell reports an end by Ctrl+C

struct RunOptions {
  std::filesystem::path workflow;
  std::optional<std::string> profile;
  std::optional<std::string> source;
  bool dry_run = false;
  std::optional<std::filesystem::path> log;
  // Go on with an interrupted run of the same workflow and profile, and
  // with the interrupted transfers of its targets, instead of starting over.
  bool resume = false;
  // Not from the command line: the part sizes and threads of the transfers
  // when not the manager's defaults (tests cut small files into parts).
  std::optional<wire::TransferConfig> transfer_config;
};

struct RunCommandLine {
  RunOptions options;
  std::optional<int> exit_code; // set when the program ends here (help, usage error)
  std::string out;
  std::string err;
};

RunCommandLine parse_run_command_line(const std::vector<std::string>& args);

// Loads, checks and runs the workflow; progress and errors go to `err`, the
// plan of a dry run to `out`. Cancelling `control` stops the run
// cooperatively and gives RUN_CANCELLED.
int run_workflow_command(const RunOptions& options, ConfigStore& store,
                         std::shared_ptr<TransferControl> control, std::FILE* out, std::FILE* err);

} // namespace tamsel
