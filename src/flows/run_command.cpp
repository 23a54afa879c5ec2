/*
 * Implements the tamsel-run command line: parse_run_command_line turns arguments into RunOptions,
 * or into a help or usage text with its exit code, and run_workflow_command carries those options
 * out. It loads and validates the workflow, settles the profile, and either prints a dry-run plan
 * or builds an S3Client, consults the transfer journal and drives a Runner. EventPrinter receives
 * every run event, writes it to standard error and keeps it for the --log file, while
 * interrupted_run chooses an earlier cut-off run record to resume or discards it. A RunRecorder
 * fed by the runner's checkpoints keeps the journal record current and is dropped once the run has
 * returned or thrown.
 */
#include "flows/run_command.h"

#include "common/errors.h"
#include "config/config_store.h"
#include "flows/atomic_file.h"
#include "flows/document.h"
#include "flows/run_resume.h"
#include "flows/runner.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "s3/journal.h"
#include "s3/wire/crypto.h"

#include <spdlog/fmt/fmt.h>

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

// Printed before every usage error and at the head of the help text.
constexpr const char* USAGE =
    "usage: tamsel-run [-h] [--profile NAME] [--source {keyring,aws,environment}] [--dry-run]\n"
    "                  [--log FILE] [--resume] WORKFLOW\n";

constexpr const char* HELP_BODY = R"(
Run a saved Tamsel workflow without the window: the same runner, the same
configuration (TAMSEL_CONFIG_DIR, else the usual configuration folder) and the
same secret store as the program. Progress, the run's events and, on failure,
the error's details go to standard error.

positional arguments:
  WORKFLOW              the workflow file (.tamsel.json) to run

options:
  -h, --help            show this help message and exit
  --profile NAME        run with this profile instead of the active one; the
                        configuration is not changed
  --source {keyring,aws,environment}
                        where the profile comes from: Tamsel's own profiles
                        (keyring, the default with --profile), the shared AWS
                        files (aws), or the environment and the default
                        credential chain (environment, needs no --profile)
  --dry-run             check the workflow and print the plan; contacts no
                        storage and changes nothing
  --log FILE            write the run's events to FILE as JSON Lines, one
                        event per line, when the run ends
  --resume              go on with an earlier run of WORKFLOW (same profile)
                        that was cut off (killed, a crash, a power cut): its
                        interrupted uploads, downloads and copies continue
                        from the parts they had stored, then the run goes on
                        from the node and item where it stopped. Without
                        --resume an interrupted run is discarded (its
                        unfinished uploads aborted) and the run starts over

Nothing is written but what the workflow does, the --log file and the
transfer journal (the "journal" folder of the configuration folder), which
lets a cut-off run be resumed. A failed run is not rolled back: the changes
made so far are reported.

exit status:
  0    the workflow completed
  1    the run failed, or the profile or the log file could not be used
  2    usage error (also when no --profile is given and no profile is active),
       or a workflow file that cannot be read or is not valid
  130  cancelled with Ctrl+C: the first one stops the run cooperatively
       (transfers in progress are aborted), a second one ends at once
  143  cancelled the same way by SIGTERM (a scheduler stopping it)
)";

// Long options and whether each takes a value; the parser also accepts any unambiguous prefix, so
// "--dry" selects --dry-run.
constexpr std::pair<const char*, bool> OPTIONS[] = {{"--help", false},
                                                    {"--profile", true},
                                                    {"--source", true},
                                                    {"--dry-run", false},
                                                    {"--log", true},
                                                    {"--resume", false}};

std::string help_text() {
  return std::string(USAGE) + HELP_BODY;
}

// Lines after the first indented, so that a multi-line detail reads as one block.
std::string indented(const std::string& text, const std::string& indent) {
  // The indent is also placed before the first line: "a\nb" with four spaces gives "    a\n    b".
  std::string out = indent;
  for (const char c : text) {
    out += c;
    if (c == '\n')
      out += indent;
  }
  return out;
}

// Writes the events as people read them: one block per node, then the outcome.
class EventPrinter {
public:
  // Maps each node id to its 1-based place for the "[n/total]" prefix of started events.
  EventPrinter(const WorkflowDocument& document, std::FILE* err, bool keep)
      : _err(err), _keep(keep) {
    const auto& nodes = document.at("nodes");
    for (std::size_t i = 0; i < nodes.size(); ++i)
      _place[nodes[i].at("id").get<std::string>()] = i + 1;
    _count = nodes.size();
  }

  void operator()(const RunEvent& event) {
    const std::string& state = event.at("state").get_ref<const std::string&>();
    const std::string& type = event.at("node_type").get_ref<const std::string&>();
    const std::string& message = event.at("message").get_ref<const std::string&>();
    std::string line;
    // Run-level events carry an empty node_id and are printed as their bare message.
    if (type == "Run" && event.at("node_id") == "") {
      line = message;
    } else if (state == "started") {
      const auto it = _place.find(event.at("node_id").get<std::string>());
      // An id that is not among the document's nodes is shown as place 0.
      line =
          fmt::format("[{}/{}] {} {}", it == _place.end() ? 0 : it->second, _count, type, message);
    } else if (state == "failed" || state == "cancelled") {
      line = fmt::format("{} {}:\n{}", type, state, indented(message, "    "));
    } else if (state == "object" && event.contains("count")) {
      line = fmt::format("    {} ({}/{})", message, event.at("count").get<std::int64_t>(),
                         event.at("total").get<std::int64_t>());
    } else {
      line = "    " + message;
    }
    // Formatting above reads only the event and _place, which is filled once in the constructor;
    // the lock covers the write, the flag and the kept events.
    std::scoped_lock lock(_mutex);
    // Once a failed or cancelled event has been seen the flag stays set, so run_workflow_command
    // does not print the detail a second time.
    _reported_failure = _reported_failure || state == "failed" || state == "cancelled";
    std::fputs((line + "\n").c_str(), _err);
    std::fflush(_err);
    // Events are kept only when a --log file is to be written.
    if (_keep)
      _events.push_back(event);
  }

  bool reported_failure() {
    std::scoped_lock lock(_mutex);
    return _reported_failure;
  }

  std::string json_lines() {
    std::scoped_lock lock(_mutex);
    return tamsel::json_lines(_events);
  }

private:
  std::FILE* _err;
  bool _keep;
  std::map<std::string, std::size_t> _place;
  std::size_t _count = 0;
  std::mutex _mutex;
  std::vector<RunEvent> _events;
  bool _reported_failure = false;
};

// Finds the record an earlier, interrupted run of this workflow left: with
// `resume`, where to go on from (and `record` becomes that record, taken
// over); without, it is discarded and said so. Records that cannot be gone
// on with are discarded, saying why.
std::optional<RunPosition> interrupted_run(TransferJournal& journal, const RunIdentity& identity,
                                           bool resume, JournalRecord& record,
                                           const std::function<void(const std::string&)>& notice) {
  TransferJournal::Scan scan;
  try {
    // A journal that cannot be read is reported and treated as holding no interrupted run.
    scan = journal.interrupted();
  } catch (const std::exception& e) {
    notice(std::string("The transfer journal cannot be read: ") + e.what());
    return std::nullopt;
  }
  for (const std::string& problem : scan.problems)
    notice(problem);
  std::optional<RunPosition> from;
  bool found = false;
  for (JournalRecord& r : scan.records) {
    // Only records of this workflow identity that this process manages to claim are considered;
    // all others are left as they are.
    if (!run_record_matches(r, identity) || !journal.claim(r))
      continue;
    // Only the first matching record can be resumed; later ones are always removed, and so is the
    // first when --resume is not given.
    const bool first = !found;
    found = true;
    if (!resume || !first) {
      remove_run_record(journal, r);
      if (!resume && first)
        notice("An earlier run of this workflow was cut off; it is discarded and this run "
               "starts from the beginning (--resume goes on with it).");
      continue;
    }
    // A record whose document no longer matches the identity, whose fingerprint hashes the
    // document's compact JSON, cannot continue from its saved position.
    if (!run_record_same_document(r, identity)) {
      remove_run_record(journal, r);
      notice("The workflow has changed since its interrupted run; it runs from the beginning.");
      continue;
    }
    try {
      from = run_record_position(journal, r);
      // The record is taken over only after its position was read, so a failing read leaves the
      // caller's fresh record in place.
      record = r;
    } catch (const std::exception& e) {
      remove_run_record(journal, r);
      notice(std::string(e.what()) + " The run starts from the beginning.");
    }
  }
  if (resume && !found)
    notice("No interrupted run of this workflow was found; it runs from the beginning.");
  return from;
}

} // namespace

// -h and --help return the help with RUN_OK as soon as they are reached; every error returns
// RUN_USAGE with the usage line and an argparse-style message in err.
RunCommandLine parse_run_command_line(const std::vector<std::string>& args) {
  RunCommandLine cl;
  auto usage_error = [&](const std::string& message) {
    cl.exit_code = RUN_USAGE;
    cl.out.clear();
    cl.err = std::string(USAGE) + "tamsel-run: error: " + message + "\n";
    return cl;
  };
  std::vector<std::string> positional;
  bool only_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", any argument not starting with "-", and everything after "--" are positional.
    if (only_positional || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_positional = true;
      continue;
    }
    if (arg == "-h") {
      cl.exit_code = RUN_OK;
      cl.out = help_text();
      return cl;
    }
    // Short options other than -h are refused, including bundles such as "-hx".
    if (!arg.starts_with("--"))
      return usage_error("unrecognized arguments: " + arg);
    // "--log=out.jsonl" splits at the first "=" into a name and a value.
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::vector<std::pair<std::string, bool>> matches;
    // An exact name wins at once; otherwise every option that starts with the name is collected,
    // and more than one is an ambiguity.
    for (const auto& [option, takes_value] : OPTIONS)
      if (name == option) {
        matches = {{option, takes_value}};
        break;
      } else if (std::string_view(option).starts_with(name)) {
        matches.emplace_back(option, takes_value);
      }
    if (matches.empty())
      return usage_error("unrecognized arguments: " + arg);
    if (matches.size() > 1) {
      std::string names;
      for (const auto& m : matches)
        names += (names.empty() ? "" : ", ") + m.first;
      return usage_error("ambiguous option: " + name + " could match " + names);
    }
    const auto& [option, takes_value] = matches.front();
    std::string value;
    if (takes_value) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size() && !(args[i + 1].starts_with("-") && args[i + 1].size() > 1)) {
        value = args[++i];
      } else {
        return usage_error("argument " + option + ": expected one argument");
      }
    } else if (eq != std::string::npos) {
      return usage_error("argument " + option + ": ignored explicit argument '" +
                         arg.substr(eq + 1) + "'");
    }
    if (option == "--help") {
      cl.exit_code = RUN_OK;
      cl.out = help_text();
      return cl;
    } else if (option == "--profile") {
      // A repeated option overwrites the earlier one: "--profile a --profile b" keeps b.
      cl.options.profile = value;
    } else if (option == "--source") {
      if (value != SOURCE_KEYRING && value != SOURCE_AWS && value != SOURCE_ENVIRONMENT)
        return usage_error("argument --source: invalid choice: '" + value +
                           "' (choose from 'keyring', 'aws', 'environment')");
      cl.options.source = value;
    } else if (option == "--dry-run") {
      cl.options.dry_run = true;
    } else if (option == "--log") {
      cl.options.log = fs::path(value);
    } else if (option == "--resume") {
      cl.options.resume = true;
    }
  }
  if (positional.empty())
    return usage_error("the following arguments are required: WORKFLOW");
  if (positional.size() > 1) {
    std::string extra;
    for (std::size_t i = 1; i < positional.size(); ++i)
      extra += (extra.empty() ? "" : " ") + positional[i];
    return usage_error("unrecognized arguments: " + extra);
  }
  cl.options.workflow = positional.front();
  // An empty name can only arrive as "--profile=" or as an empty separate argument.
  if (cl.options.profile && cl.options.profile->empty())
    return usage_error("argument --profile: the name must not be empty");
  if (cl.options.log && cl.options.log->empty())
    return usage_error("argument --log: the file name must not be empty");
  return cl;
}

// Returns the exit code; the dry-run plan goes to out, and every message goes to err prefixed with
// "tamsel-run: ".
int run_workflow_command(const RunOptions& options, ConfigStore& store,
                         std::shared_ptr<TransferControl> control, std::FILE* out, std::FILE* err) {
  auto fail = [&](int code, const std::string& message) {
    std::fputs(("tamsel-run: " + message + "\n").c_str(), err);
    return code;
  };

  WorkflowDocument document;
  try {
    // Any failure to load counts as a usage error, matching exit status 2 in the help text.
    document = load(options.workflow);
  } catch (...) {
    return fail(RUN_USAGE, "cannot load " + options.workflow.string() + ": " +
                               failure_detail(std::current_exception()));
  }
  const ValidationMessages messages = validate(document);
  const auto& nodes = document.at("nodes");
  // An empty node list is refused alongside rule failures, which are listed in node order with
  // 1-based numbers, as in "node 2 (Filter): ...".
  if (!messages.empty() || nodes.empty()) {
    std::string text = options.workflow.string() + ": Invalid workflow:";
    if (nodes.empty())
      text += " it has no nodes.";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string id = nodes[i].at("id");
      if (const auto it = messages.find(id); it != messages.end())
        text += fmt::format("\n  node {} ({}): {}", i + 1, nodes[i].at("type").get<std::string>(),
                            it->second);
    }
    return fail(RUN_USAGE, text);
  }

  // The profile: the one asked for, else the active one of the configuration.
  std::string profile;
  std::string source;
  // --profile alone uses the keyring source; --source environment alone uses ENVIRONMENT_PROFILE;
  // --source keyring or aws without --profile is a usage error; with neither option, the
  // configuration's active profile and source are used.
  if (options.profile) {
    profile = *options.profile;
    source = options.source.value_or(SOURCE_KEYRING);
  } else if (options.source == SOURCE_ENVIRONMENT) {
    profile = ENVIRONMENT_PROFILE;
    source = SOURCE_ENVIRONMENT;
  } else if (options.source) {
    return fail(RUN_USAGE, "--source " + *options.source + " needs --profile NAME");
  } else {
    std::optional<std::string> active;
    try {
      active = store.get_active();
      source = store.get_active_source();
    } catch (...) {
      // A configuration that cannot be read is a run failure rather than a usage error.
      return fail(RUN_FAILED, failure_detail(std::current_exception()));
    }
    if (!active)
      return fail(RUN_USAGE, "there is no active profile: choose one in Tamsel "
                             "(Profiles \u2192 Manage profiles\u2026) or pass --profile NAME");
    profile = *active;
  }

  // The dry run stops before the client is built, printing one line per node with its parameters
  // as compact JSON.
  if (options.dry_run) {
    std::string plan = fmt::format("Workflow \"{}\" with profile \"{}\" ({}):\n",
                                   document.at("name").get<std::string>(), profile, source);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      plan += fmt::format("{} {}: {}\n", i + 1, nodes[i].at("type").get<std::string>(),
                          compact_json(nodes[i].at("params")));
    std::fputs(plan.c_str(), out);
    std::fflush(out);
    return RUN_OK;
  }

  std::optional<S3Client> client;
  try {
    client.emplace(store, profile, source);
  } catch (...) {
    return fail(RUN_FAILED, "cannot use the profile \"" + profile + "\" (" + source +
                                "): " + failure_detail(std::current_exception()));
  }

  if (options.transfer_config)
    client->_set_transfer_config(*options.transfer_config);

  // What the journal knows of earlier runs of this workflow under this
  // profile; the transfers of its targets are the client's to find.
  auto notice = [err](const std::string& text) {
    std::fputs(("tamsel-run: " + text + "\n").c_str(), err);
    std::fflush(err);
  };
  auto journal = std::make_shared<TransferJournal>(TransferJournal::in(store.base_dir()));
  std::error_code ec;
  // The canonical absolute path names the workflow in the journal, so a relative and an absolute
  // spelling of one file identify the same run; if resolving fails, the plain absolute path is
  // used.
  fs::path workflow_path = fs::weakly_canonical(fs::absolute(options.workflow), ec);
  if (ec)
    workflow_path = fs::absolute(options.workflow);
  // The fingerprint hashes the compact JSON, so any edit to the document, including the order of
  // its members, gives a different identity.
  const RunIdentity identity{workflow_path, wire::sha256_hex(compact_json(document)), profile,
                             source};
  // The record a fresh run starts with; interrupted_run replaces it when it resumes an earlier
  // one.
  JournalRecord record{{},
                       nlohmann::ordered_json{{"format", JOURNAL_FORMAT},
                                              {"kind", JOURNAL_RUN},
                                              {"workflow", text_to_json(workflow_path.string())},
                                              {"fingerprint", identity.fingerprint},
                                              {"profile", text_to_json(profile)},
                                              {"source", source}}};
  const std::optional<RunPosition> from =
      interrupted_run(*journal, identity, options.resume, record, notice);
  // from->node is 0-based and is printed 1-based, next to the total node count.
  if (from)
    notice(fmt::format("Resuming the interrupted run at node {} of {} ({}), after {} finished "
                       "item(s) of its {}.",
                       from->node + 1, nodes.size(),
                       nodes[from->node].at("type").get<std::string>(), from->done,
                       from->phase == "delete" ? "deletions" : "transfers"));
  // The client's resume policy follows --resume even when no record was found.
  client->set_journal(JournalSettings{
      journal, options.resume ? ResumePolicy::Resume : ResumePolicy::Restart, notice,
      workflow_path});
  RunRecorder recorder(journal, record);

  // Events are kept only when --log was given, since only the log file uses them.
  EventPrinter printer(document, err, options.log.has_value());
  Runner runner(
      *client, [&printer](const RunEvent& event) { printer(event); }, std::move(control));
  runner.set_checkpoint(
      [&recorder](const RunPosition& position, bool started) { recorder(position, started); });
  int code = RUN_OK;
  try {
    // A found position resumes the runner from that node and item; otherwise the document runs
    // from its first node.
    if (from)
      runner.resume(document, *from);
    else
      runner.run(document);
  } catch (const TransferCancelled&) {
    code = RUN_CANCELLED;
  } catch (...) {
    code = RUN_FAILED;
    // The failure events carry the detail; a refusal before the first node
    // (a source file gone since the check above) has none.
    if (!printer.reported_failure())
      fail(RUN_FAILED, failure_detail(std::current_exception()));
  }
  // However it ended, the run is over: only a run that is cut off leaves
  // its record behind.
  recorder.drop();

  if (options.log) {
    try {
      // The log is written after the run, whatever its outcome, so a failed run's events are
      // logged too; a failing write turns only a successful run into RUN_FAILED and keeps an
      // earlier failure or cancellation code.
      atomic_text(*options.log, printer.json_lines());
    } catch (...) {
      fail(RUN_FAILED, "cannot write the log " + options.log->string() + ": " +
                           failure_detail(std::current_exception()));
      if (code == RUN_OK)
        code = RUN_FAILED;
    }
  }
  return code;
}

} // namespace tamsel
