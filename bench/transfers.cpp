// One managed-transfer operation of the storage client, timed: the program's
// side of bench/transfers_compare.py, which runs it beside `aws s3 cp`.
//
//   bench_transfers [settings] upload FILE KEY
//   bench_transfers [settings] download KEY FILE
//   bench_transfers [settings] copy KEY NEW_KEY
//   bench_transfers [settings] upload-dir DIR PREFIX/   every file, one after another
//   bench_transfers [settings] download-dir PREFIX/ DIR every key, one after another
//   bench_transfers [settings] copy-prefix PREFIX/ NEW_PREFIX/
//
// settings: --endpoint URL --bucket NAME (required), and to try other values
// than the manager's defaults: --threshold, --part-size, --concurrency,
// --copy-threshold, --copy-part-size (bytes; K, M, G suffixes); --journal DIR
// records the transfers in a transfer journal in DIR, as the program does.
// Credentials come from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY.
// Prints one JSON line: operation, bytes, files, wall and CPU seconds, peak RSS.
#include "s3/client.h"
#include "s3/journal.h"
#include "s3/wire/transfer_manager.h"

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tamsel;

std::int64_t bytes_of(const std::string& text) {
  std::size_t used = 0;
  double v = std::stod(text, &used);
  std::string unit = text.substr(used);
  double scale = unit == "K" ? 1024.0 : unit == "M" ? 1048576.0 : unit == "G" ? 1073741824.0 : 1.0;
  return static_cast<std::int64_t>(v * scale);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

int usage() {
  std::cerr << "usage: bench_transfers --endpoint URL --bucket NAME [--threshold N] "
               "[--part-size N] [--concurrency N] [--copy-threshold N] [--copy-part-size N] "
               "[--journal DIR] OPERATION ARGS...\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--") && i + 1 < argc)
      opts[a.substr(2)] = argv[++i];
    else
      args.push_back(a);
  }
  if (!opts.count("endpoint") || !opts.count("bucket") || args.size() != 3)
    return usage();
  const std::string bucket = opts["bucket"];
  const std::string op = args[0];

  S3Client client =
      S3Client::from_credentials(opts["endpoint"], "us-east-1", env_or("AWS_ACCESS_KEY_ID", ""),
                                 env_or("AWS_SECRET_ACCESS_KEY", ""));
  wire::TransferConfig config;
  bool tuned = false;
  auto set = [&](const char* name, auto& field) {
    if (opts.count(name)) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(bytes_of(opts[name]));
      tuned = true;
    }
  };
  set("threshold", config.multipart_threshold);
  set("part-size", config.part_size);
  set("concurrency", config.max_concurrency);
  set("copy-threshold", config.copy_threshold);
  set("copy-part-size", config.copy_part_size);
  if (tuned)
    client._set_transfer_config(config);
  if (opts.count("journal"))
    client.set_journal({std::make_shared<TransferJournal>(opts["journal"]),
                        ResumePolicy::Restart, nullptr, std::nullopt});

  std::int64_t bytes = 0;
  std::int64_t files = 0;
  auto count = [&](const TransferProgress& p) {
    if (p.finished && p.total_bytes) {
      bytes += *p.total_bytes;
      ++files;
    }
  };

  const auto start = std::chrono::steady_clock::now();
  try {
    if (op == "upload") {
      client.upload_file(args[1], bucket, args[2], std::nullopt, count);
    } else if (op == "download") {
      client.download_file(bucket, args[1], args[2], count);
    } else if (op == "copy") {
      client.copy_object(bucket, args[1], bucket, args[2], std::nullopt, count);
    } else if (op == "upload-dir") {
      std::vector<fs::path> paths;
      for (const auto& e : fs::directory_iterator(args[1]))
        if (e.is_regular_file())
          paths.push_back(e.path());
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths)
        client.upload_file(p, bucket, args[2] + p.filename().string(), std::nullopt, count);
    } else if (op == "download-dir") {
      fs::create_directories(args[2]);
      for (const auto& key : client.list_keys(bucket, args[1]))
        client.download_file(bucket, key, fs::path(args[2]) / key.substr(args[1].size()), count);
    } else if (op == "copy-prefix") {
      client.transfer(bucket, args[1], bucket, args[2], true, false, std::nullopt, count);
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  nlohmann::ordered_json out = {
      {"operation", op},
      {"bytes", bytes},
      {"files", files},
      {"wall_s", wall},
      {"user_s", static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6},
      {"sys_s", static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6},
      {"max_rss_kib", u.ru_maxrss},
  };
  std::cout << out.dump() << "\n";
  return 0;
}
